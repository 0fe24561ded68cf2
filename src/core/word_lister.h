// Turns the bytes of a word list, chunk by chunk, into output lines.
//
// The lister owns one buffer.  It holds the lines that are complete and
// ready to be written; behind them comes the word that is still being
// read, which is never handed out until its end has been seen.  Input is
// read straight into the buffer behind that word (or, for CR LF line
// ends, which can make the output longer than the input, behind room for
// the output) and squeezed there, so each byte is copied once on its way
// from the file to the output.
//
// How a chunk flows: list_words() (list_words.h) reads it into
// input_room(), behind the held word; take_input() squeezes it in place
// with the kernel (kernels/), which turns each run of whitespace after a
// word into one line end; LineOutput (line_output.h) then writes those
// complete lines that are due, and list_words() drops what it stored.  No
// I/O happens here.
#ifndef AMICI_CORE_WORD_LISTER_H
#define AMICI_CORE_WORD_LISTER_H

#include <cstddef>
#include <span>
#include <string_view>

#include "core/kernels/kernel.h"
#include "core/transfer_sizes.h"

namespace amici {

class WordLister {
 public:
  explicit WordLister(const Kernel& kernel = best_kernel());
  ~WordLister();
  WordLister(const WordLister&) = delete;
  WordLister& operator=(const WordLister&) = delete;

  // Room for `size` input bytes behind what is held; or, when the buffer
  // cannot grow to that, the room it has left, all that is held moved to
  // its front: less, or none at all when the word being read fills it.
  // What is held is kept either way.  Room for the last word's line end
  // is kept behind it, so that finish() never needs more.
  std::span<char> input_room(std::size_t size);

  // Whether input_room(size) would take the buffer beyond the room for a
  // block of held lines and a read, which only a long word needs.  Growing
  // can succeed and the process still be killed as it touches the new
  // pages (under a memory limit, say), so the caller writes the complete
  // lines first: they are not lost with it.
  bool input_room_grows(std::size_t size) const;

  // Takes the first `size` bytes of the last input_room(), no more than
  // it gave.  With a CR LF kernel, the input is a Windows text file's: it
  // ends at its first Ctrl-Z, and nothing from there on is taken.
  void take_input(std::size_t size);

  // Whether the input has come to a Ctrl-Z that ends it, so that reading
  // more is of no use.
  bool text_ended() const { return text_ended_; }

  // Ends the input: a word still being read becomes a complete line.
  void finish();

  // Every line completed so far and not yet dropped, each ending in the
  // kernel's line end.
  std::string_view complete_lines() const {
    if (buffer_ == nullptr) return {};
    return {buffer_ + start_, complete_end_ - start_};
  }

  // Forgets the first `size` bytes of the complete lines (all of them by
  // default), keeping the rest and the word still being read.
  void drop_complete_lines(std::size_t size = static_cast<std::size_t>(-1));

  // Bytes of the word still being read.
  std::size_t unfinished_word_size() const { return held_ - complete_end_; }

  // Room for a block of complete lines held back, a read of a chunk with
  // the room a CR LF kernel stores it into, and a word cut by the block,
  // ahead of kFront: all that a list of short words ever needs.  The
  // buffer grows beyond it only for a long word.
  static constexpr std::size_t kUsualCapacity = std::size_t{512} << 10;

 private:
  void check_invariants() const;
  std::size_t input_offset(std::size_t size) const;
  std::size_t input_need(std::size_t size) const;
  std::size_t fitting_input(std::size_t room) const;
  bool reserve(std::size_t extra);
  bool grow(std::size_t needed);
  void move_to_front();

  // What is held starts this far into the buffer, half a page: the system
  // copies a read fastest where the buffer does not lie at nearly the same
  // offset into a page as the file's bytes, which start on a page.
  static constexpr std::size_t kFront = 2048;

  // The longest line end, kept free behind a word being read.
  static constexpr std::size_t kLineEndRoom = 2;

  static_assert(kUsualCapacity >= kFront + kFileBlockSize +
                                      output_room(LineEnd::crlf, kChunkSize) +
                                      kChunkSize + (std::size_t{32} << 10));
  // The buffer's first size.  Sanitized builds start small, so that their
  // tests and the fuzzer make it grow as only a long word does otherwise.
#if defined(AMICI_SMALL_BUFFERS)
  static constexpr std::size_t kFirstCapacity = 64;
#else
  static constexpr std::size_t kFirstCapacity = kUsualCapacity;
#endif

  const Kernel& kernel_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  // buffer_[start_, complete_end_) holds the complete lines not yet
  // dropped, and buffer_[complete_end_, held_) the unfinished word.
  std::size_t start_ = kFront;
  std::size_t complete_end_ = kFront;
  std::size_t held_ = kFront;
  // Where the last input_room() is, past held_, and its size.
  std::size_t input_at_ = 0;
  std::size_t input_size_ = 0;
  bool in_word_ = false;
  bool text_ended_ = false;
};

}  // namespace amici

#endif
