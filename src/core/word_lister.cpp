#include "core/word_lister.h"

#include <cstdint>
#include <cstring>

#include "core/buffer_memory.h"
#include "core/dcheck.h"

namespace amici {
WordLister::WordLister(const Kernel& kernel) : kernel_(kernel) {}

WordLister::~WordLister() { buffer_memory::free(buffer_, capacity_); }

void WordLister::check_invariants() const {
  AMICI_DCHECK(start_ >= kFront && start_ <= complete_end_ &&
               complete_end_ <= held_);
  AMICI_DCHECK(buffer_ == nullptr ? held_ == kFront : held_ <= capacity_);
  AMICI_DCHECK(in_word_ || complete_end_ == held_);
  AMICI_DCHECK(!in_word_ || capacity_ - held_ >= kLineEndRoom);
}

bool WordLister::reserve(std::size_t extra) {
  if (buffer_ != nullptr && extra <= capacity_ - held_) return true;
  if (extra > SIZE_MAX - held_) return false;
  return grow(held_ + extra);
}

std::size_t WordLister::input_offset(std::size_t size) const {
  // An LF kernel squeezes the input in place.  A CR LF one may store more
  // than it reads, so the input goes behind the room for its output.
  if (kernel_.line_end != LineEnd::crlf) return 0;
  return output_room(kernel_.line_end, size);
}

std::size_t WordLister::input_need(std::size_t size) const {
  // Beyond this, no buffer could be that large anyway.
  constexpr std::size_t kLargest =
      (SIZE_MAX - kLineEndRoom) / (1 + output_room(LineEnd::crlf, 1));
  if (size > kLargest) return SIZE_MAX;
  return input_offset(size) + size + kLineEndRoom;
}

bool WordLister::input_room_grows(std::size_t size) const {
  const std::size_t need = input_need(size);
  if (need > SIZE_MAX - held_) return true;
  return held_ + need > capacity_ && held_ + need > kUsualCapacity;
}

bool WordLister::grow(std::size_t needed) {
  // Doubling keeps the cost of one huge word linear.  Short of a long
  // word, never past the usual capacity: lines held for a block are
  // written before that (input_room_grows()).
  std::size_t grown = capacity_ < SIZE_MAX / 2 ? capacity_ * 2 : SIZE_MAX;
  if (needed <= kUsualCapacity && grown > kUsualCapacity) {
    grown = kUsualCapacity;
  }
  if (grown < needed) grown = needed;
  if (grown < kFirstCapacity) grown = kFirstCapacity;
  std::size_t size = buffer_memory::size_for(grown);
  char* bigger =
      size == 0 ? nullptr : buffer_memory::resize(buffer_, capacity_, size);
  if (bigger == nullptr) {
    size = buffer_memory::size_for(needed);
    if (size == 0 || size >= grown) return false;
    bigger = buffer_memory::resize(buffer_, capacity_, size);
    if (bigger == nullptr) return false;
  }
  buffer_ = bigger;
  capacity_ = size;
  return true;
}

std::size_t WordLister::fitting_input(std::size_t room) const {
  if (room <= kLineEndRoom) return 0;
  room -= kLineEndRoom;
  // An LF kernel's input takes its own room; a CR LF one's takes that
  // and the room for its output ahead of it.
  if (kernel_.line_end != LineEnd::crlf) return room;
  return room / (1 + output_room(LineEnd::crlf, 1));
}

std::span<char> WordLister::input_room(std::size_t size) {
  if (!reserve(input_need(size))) {
    // The room the buffer has, with everything held moved to its front.
    if (buffer_ == nullptr) return {};
    move_to_front();
    size = fitting_input(capacity_ - held_);
    if (size == 0) return {};
  }
  input_at_ = input_offset(size);
  input_size_ = size;
  AMICI_DCHECK(held_ + input_need(size) <= capacity_);
  return {buffer_ + held_ + input_at_, size};
}

void WordLister::take_input(std::size_t size) {
  AMICI_DCHECK(size <= input_size_);
  input_size_ = 0;
  if (size == 0 || text_ended_) return;
  char* fresh = buffer_ + held_;
  // A CR LF kernel lists a Windows text file, which ends at a Ctrl-Z.
  const std::size_t kept =
      kernel_.line_end == LineEnd::crlf
          ? kernel_.squeeze_text(fresh + input_at_, size, fresh, &in_word_,
                                 &text_ended_)
          : kernel_.squeeze(fresh + input_at_, size, fresh, &in_word_);
  AMICI_DCHECK(kept <= output_room(kernel_.line_end, size));
  held_ += kept;
  if (!in_word_) {
    complete_end_ = held_;
    check_invariants();
    return;
  }
  // The held word may end in this chunk's output.  Only this chunk is
  // searched: the part of the word held from earlier chunks has no '\n'.
  // A forward search runs first: it is a vectorized memchr that crosses a
  // chunk inside one long word quickly, where the backward search goes a
  // byte at a time; in a list of names both stop within a few bytes.
  const std::string_view chunk(fresh, kept);
  if (chunk.find('\n') != std::string_view::npos) {
    complete_end_ = held_ - kept + chunk.rfind('\n') + 1;
  }
  check_invariants();
}

void WordLister::finish() {
  if (!in_word_) return;
  if (kernel_.line_end == LineEnd::crlf) buffer_[held_++] = '\r';
  buffer_[held_++] = '\n';
  complete_end_ = held_;
  in_word_ = false;
  check_invariants();
}

void WordLister::drop_complete_lines(std::size_t size) {
  const std::size_t complete = complete_end_ - start_;
  start_ += size < complete ? size : complete;
  // What is held goes back to the front of the buffer, which stays in the
  // processor's cache, when that moves no more bytes than it frees: no
  // byte is moved more than once on average, and the start of a long word
  // is never moved again.
  if (held_ - start_ <= start_ - kFront) move_to_front();
}

void WordLister::move_to_front() {
  const std::size_t kept = held_ - start_;
  const std::size_t freed = start_ - kFront;
  if (freed == 0) return;
  if (kept != 0) std::memmove(buffer_ + kFront, buffer_ + start_, kept);
  complete_end_ -= freed;
  held_ -= freed;
  start_ = kFront;
  check_invariants();
}

}  // namespace amici
