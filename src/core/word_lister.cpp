#include "core/word_lister.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace amici {

WordLister::WordLister(const Kernel& kernel) : kernel_(kernel) {}

WordLister::~WordLister() { std::free(buffer_); }

bool WordLister::reserve(std::size_t extra) {
  if (extra <= capacity_ - held_) return true;
  if (extra > SIZE_MAX - held_) return false;
  const std::size_t needed = held_ + extra;
  // Doubling keeps the cost of one huge word linear.  realloc rather than
  // new[]: large blocks are moved by remapping pages, not by copying them,
  // and the old and new blocks are never both resident.
  std::size_t grown = capacity_ < SIZE_MAX / 2 ? capacity_ * 2 : SIZE_MAX;
  if (grown < needed) grown = needed;
  void* bigger = std::realloc(buffer_, grown);
  if (bigger == nullptr && grown > needed) {
    grown = needed;
    bigger = std::realloc(buffer_, grown);
  }
  if (bigger == nullptr) return false;
  buffer_ = static_cast<char*>(bigger);
  capacity_ = grown;
  return true;
}

char* WordLister::input_space(std::size_t size) {
  if (!reserve(size)) return nullptr;
  return buffer_ + held_;
}

void WordLister::take_input(std::size_t size) {
  if (size == 0) return;
  char* fresh = buffer_ + held_;
  const std::size_t kept = kernel_.squeeze(fresh, size, fresh, &in_word_);
  held_ += kept;
  if (!in_word_) {
    complete_size_ = held_;
    return;
  }
  // The held word may end in this chunk's output.  Only this chunk is
  // searched: the part of the word held from earlier chunks has no '\n'.
  // A forward search runs first: it is a vectorized memchr that crosses a
  // chunk inside one long word quickly, where the backward search goes a
  // byte at a time; in a list of names both stop within a few bytes.
  const std::string_view chunk(fresh, kept);
  if (chunk.find('\n') == std::string_view::npos) return;
  const std::size_t last_newline = chunk.rfind('\n');
  complete_size_ = static_cast<std::size_t>(fresh - buffer_) + last_newline + 1;
}

bool WordLister::finish() {
  if (!in_word_) return true;
  if (!reserve(1)) return false;
  buffer_[held_++] = '\n';
  complete_size_ = held_;
  in_word_ = false;
  return true;
}

void WordLister::drop_complete_lines() {
  const std::size_t unfinished = held_ - complete_size_;
  // The unfinished word is shorter than the chunk it was read in unless
  // no line was completed since it began, and then there is nothing to
  // drop; so this move never re-copies a long word.
  if (unfinished != 0 && complete_size_ != 0) {
    std::memmove(buffer_, buffer_ + complete_size_, unfinished);
  }
  held_ = unfinished;
  complete_size_ = 0;
}

}  // namespace amici
