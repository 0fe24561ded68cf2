// How much of the complete lines to write, and when.
//
// A write that covers whole blocks at block-aligned offsets of a file costs
// the system much less than one of any other size, and the lines of a
// chunk seldom come to a whole block, since squeezing drops bytes.  So
// where the caller allows it (the next read cannot wait, and the output is
// a file), lines are held back until they fill whole blocks, counted from
// where the output began; a block's last word then goes out in two writes.
// Otherwise every complete line goes out at once, so that a reader sees
// each word as soon as its end has been read.  At the end, and before any
// failure is reported, the caller writes whatever is held.
#ifndef AMICI_CORE_OUTPUT_BLOCKS_H
#define AMICI_CORE_OUTPUT_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace amici {

class OutputBlocks {
 public:
  OutputBlocks(std::size_t block_size, bool hold_back)
      : block_size_(block_size), hold_back_(hold_back) {}

  // How many of the `ready` bytes of complete lines to write now; all of
  // them when `all` is set, at the end or before a failure is reported.
  // The caller writes them and asks again only once that has succeeded.
  std::size_t take(std::size_t ready, bool all) {
    whole_ = next_whole_;
    std::size_t size = ready;
    if (hold_back_ && !all) {
      const std::size_t into_block = written_ % block_size_;
      // Up to the last block boundary that the ready lines reach.
      size = (into_block + ready) / block_size_ * block_size_;
      size = size < into_block ? 0 : size - into_block;
    }
    // The ready lines of every call end at a line end.
    if (size == ready) {
      next_whole_ = written_ + size;
    } else if (complete_ <= written_ + size) {
      next_whole_ = complete_;
    }
    complete_ = written_ + ready;
    written_ += size;
    return size;
  }

  // The bytes that writes known to have succeeded put out, up to the end
  // of a line: where the output is to be cut back to when a write fails,
  // so that it ends in a whole line.  It can lag a block or two behind.
  std::uint64_t whole_lines() const { return whole_; }

 private:
  std::size_t block_size_;
  bool hold_back_;
  std::uint64_t written_ = 0;   // all that take() gave
  std::uint64_t complete_ = 0;  // the line end of the last call's lines
  std::uint64_t next_whole_ = 0;
  std::uint64_t whole_ = 0;
};

}  // namespace amici

#endif
