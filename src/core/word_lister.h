// Turns the bytes of a word list, chunk by chunk, into output lines.
//
// The lister owns one buffer.  Its front holds the lines that are complete
// and ready to be written; behind them comes the word that is still being
// read, which is never handed out until its end has been seen.  Input is
// read straight into the buffer behind that word and squeezed in place,
// so each byte is copied once on its way from the file to the output.
//
// No I/O happens here.  A caller loops:
//   space = input_space(chunk)   -> read up to `chunk` bytes into space
//   take_input(bytes_read)       -> or finish() at the end of the input
//   write complete_lines(), then drop_complete_lines()
#ifndef AMICI_CORE_WORD_LISTER_H
#define AMICI_CORE_WORD_LISTER_H

#include <cstddef>
#include <string_view>

#include "core/kernel.h"

namespace amici {

class WordLister {
 public:
  explicit WordLister(const Kernel& kernel = best_kernel());
  ~WordLister();
  WordLister(const WordLister&) = delete;
  WordLister& operator=(const WordLister&) = delete;

  // Room for at least `size` input bytes behind what is held, or nullptr
  // when memory is exhausted; what is held is kept either way.
  char* input_space(std::size_t size);

  // Takes the first `size` bytes of the last input_space().
  void take_input(std::size_t size);

  // Ends the input: a word still being read becomes a complete line.
  // Returns false when memory is exhausted.
  bool finish();

  // Every line completed so far and not yet dropped, each ending in '\n'.
  std::string_view complete_lines() const { return {buffer_, complete_size_}; }

  // Forgets the complete lines, keeping the word still being read.
  void drop_complete_lines();

  // Bytes of the word still being read.
  std::size_t unfinished_word_size() const { return held_ - complete_size_; }

 private:
  bool reserve(std::size_t extra);

  const Kernel& kernel_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t held_ = 0;           // complete lines plus unfinished word
  std::size_t complete_size_ = 0;  // the complete lines at the front
  bool in_word_ = false;
};

}  // namespace amici

#endif
