// When the lister's complete lines go out, and how much of them.
//
// This is the one place that decides it.  Every complete line goes out as
// soon as the read that completed it has been taken, so that a reader at
// the other end of a pipe sees each word as soon as its end has been read.
// Where the caller allows it (the list is a file that a read never waits
// on, and the output a file), lines are instead held back until they fill
// whole blocks at block-aligned offsets of the output, which costs the
// system much less than writes of any other size; a block's last word then
// goes out in two writes.  At the end of the input, before any failure is
// reported, and where the lister's buffer would grow for a long word or
// cannot grow (list_words.h), everything held goes out.  It is given the
// complete lines and says how many of their bytes the output stored; the
// caller drops those from the lister.
//
// What was written is never taken back.  A write that fails ends the
// output: the bytes the system stored stay as they are, even when they end
// inside a word, and nothing is written after them.
#ifndef AMICI_CORE_LINE_OUTPUT_H
#define AMICI_CORE_LINE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace amici {

struct WriteResult {
  std::size_t stored;  // bytes the output took, also when the write failed
  int error;           // 0, or why the rest was not stored
};

// Where lines go: writes everything it is given, or says how much of it it
// stored before the error that stopped it.
class LineSink {
 public:
  virtual WriteResult write(const char* data, std::size_t size) = 0;

 protected:
  ~LineSink() = default;
};

class LineOutput {
 public:
  // Every complete line goes out as soon as it is there.
  explicit LineOutput(LineSink& sink) : sink_(sink) {}

  // Complete lines are held back to whole blocks of `block_size` bytes,
  // aligned to the output's offsets; `start_offset` is where the output
  // stood when the run began, so that a file something else wrote a head
  // into is written in aligned blocks too.
  LineOutput(LineSink& sink, std::size_t block_size, std::uint64_t start_offset)
      : sink_(sink), block_size_(block_size), start_offset_(start_offset) {}

  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // After each read: writes those of the complete lines `lines` that are
  // due, the first bytes of them.  Says how many bytes the output stored
  // (which the caller then drops) and the error of a write that failed.
  WriteResult write_due(std::string_view lines);

  // At the end of the input, and before any failure is reported: writes
  // all of `lines`, and says the same.
  WriteResult write_all(std::string_view lines) {
    return write(lines.data(), lines.size());
  }

  // All the bytes the output stored, a failed write's part included.
  std::uint64_t stored() const { return stored_; }

 private:
  // Once a write has failed, nothing more is written: the result is that
  // write's error, with nothing stored.
  WriteResult write(const char* data, std::size_t size);

  LineSink& sink_;
  std::size_t block_size_ = 0;  // 0: nothing is held back
  std::uint64_t start_offset_ = 0;
  std::uint64_t stored_ = 0;
  int error_ = 0;  // of the write that ended the output
};

}  // namespace amici

#endif
