// A list and outputs for list_words() in the tests, the fuzzer and the
// benchmark: the list hands out reads as a script says; one output records
// every write and can be made to fail, another only counts the bytes.
#ifndef AMICI_TESTS_LIST_FAKES_H
#define AMICI_TESTS_LIST_FAKES_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_output.h"
#include "core/list_words.h"

namespace amici::testing_fakes {

// Hands out `text` in reads of at most `read_size` bytes, fewer than asked
// for when that is less: the short reads of a pipe.  Read number `fail_at`
// (from 1) fails with EIO.  `before_read`, when set, runs as each read
// starts, with the bytes handed out before it.
class ScriptedList final : public ListSource {
 public:
  ScriptedList(std::string_view text, std::size_t read_size, int fail_at = 0)
      : text_(text), read_size_(read_size), fail_at_(fail_at) {}

  ReadResult read(char* buffer, std::size_t size) override {
    ++reads;
    asked.push_back(size);
    if (before_read) before_read(given);
    if (reads == fail_at_) return {0, EIO};
    size = std::min({size, read_size_, text_.size() - given});
    std::memcpy(buffer, text_.data() + given, size);
    given += size;
    return {size, 0};
  }

  std::function<void(std::size_t)> before_read;
  int reads = 0;
  std::size_t given = 0;           // bytes handed out
  std::vector<std::size_t> asked;  // the size each read asked for

 private:
  std::string_view text_;
  std::size_t read_size_;
  int fail_at_;
};

// Records every write.  Write number `fail_at` (from 1) stores only its
// first `stored_of_failed` bytes and fails with EIO.
class RecordingSink final : public LineSink {
 public:
  explicit RecordingSink(int fail_at = 0, std::size_t stored_of_failed = 0)
      : fail_at_(fail_at), stored_of_failed_(stored_of_failed) {}

  WriteResult write(const char* data, std::size_t size) override {
    ++calls;
    if (calls == fail_at_) {
      const std::size_t part = std::min(stored_of_failed_, size);
      stored.append(data, part);
      return {part, EIO};
    }
    stored.append(data, size);
    write_ends.push_back(stored.size());
    return {size, 0};
  }

  int calls = 0;
  std::string stored;                   // every byte the output took
  std::vector<std::size_t> write_ends;  // where each whole write ended

 private:
  int fail_at_;
  std::size_t stored_of_failed_;
};

// Takes every write whole and counts the bytes.
class CountingSink final : public LineSink {
 public:
  WriteResult write(const char* /*data*/, std::size_t size) override {
    written += size;
    return {size, 0};
  }
  std::size_t written = 0;
};

}  // namespace amici::testing_fakes

#endif
