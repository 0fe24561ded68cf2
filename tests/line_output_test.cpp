// When complete lines go out, against an output that records each write
// and can be made to fail: a table of reads, block sizes and failures,
// each row checked for the same properties.
#include "core/line_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernels/kernel.h"
#include "core/word_lister.h"
#include "reference_model.h"

namespace {

using amici::LineOutput;
using amici::WordLister;
using amici::WriteResult;

// Records every write.  Write number `fail_at` (from 1) stores only its
// first `stored_of_failed` bytes and fails with EIO.
class RecordingSink final : public amici::LineSink {
 public:
  RecordingSink(int fail_at, std::size_t stored_of_failed)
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

struct Row {
  // cppcheck-suppress unusedStructMember ; it names the row's test
  const char* name;
  std::string list;
  std::size_t read_size;
  std::size_t block_size;      // 0: nothing held back
  std::uint64_t start_offset;  // where the output stood at the start
  int read_error_after = 0;    // reads, then a read error; 0: none
  int fail_at = 0;             // the write that fails; 0: none
  std::size_t stored_of_failed = 0;
};

std::string names(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += "Name" + std::to_string(i) + (i % 3 == 0 ? "\r\n" : " ");
  }
  return list;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"each read's lines out at once", names(200), 37, 0, 0},
      {"held to whole blocks", names(200), 37, 64, 0},
      {"held to blocks after a head of 5 bytes", names(200), 37, 64, 5},
      {"held, reads longer than blocks", names(200), 500, 64, 0},
      {"a word longer than several blocks",
       "Anna " + std::string(300, 'w') + " Bruno Carla\n", 50, 64, 0},
      {"a word longer than several blocks, not held",
       "Anna " + std::string(300, 'w') + " Bruno Carla\n", 50, 0, 0},
      {"read error: everything held goes out first", names(200), 37, 64, 0,
       /*read_error_after=*/9},
      {"read error, not held", names(200), 37, 0, 0, 9},
      {"write fails storing nothing", names(200), 37, 64, 0, 0, 3, 0},
      {"write fails storing part of a word", names(200), 37, 64, 0, 0, 3, 7},
      {"first write fails in part, not held", names(200), 37, 0, 0, 0, 1, 4},
      {"write fails on everything held before a read error", names(200), 37, 64,
       0, 9, 4, 10},
  };
  return table;
}

// The reference listing, with the line ends the tool's lister writes.
std::string listing_of(std::string_view list, bool input_ended = true) {
  return amici::reference::list_words(
      list, input_ended,
      amici::kNativeLineEnd == amici::LineEnd::lf ? "\n" : "\r\n");
}

class LineOutputTable : public testing::TestWithParam<Row> {};

TEST_P(LineOutputTable, WritesAPrefixOfTheListingWhenAndAsTheRowSays) {
  const Row& row = GetParam();
  const std::string listing = listing_of(row.list);
  RecordingSink sink(row.fail_at, row.stored_of_failed);
  WordLister lister;
  LineOutput output = row.block_size == 0
                          ? LineOutput(sink)
                          : LineOutput(sink, row.block_size, row.start_offset);
  int error = 0;
  int reads = 0;
  bool read_failed = false;
  for (std::size_t at = 0; at < row.list.size() && error == 0;) {
    if (row.read_error_after != 0 && reads == row.read_error_after) {
      read_failed = true;
      break;
    }
    const std::size_t size = std::min(row.read_size, row.list.size() - at);
    char* space = lister.input_space(row.read_size);
    ASSERT_NE(space, nullptr);
    std::memcpy(space, row.list.data() + at, size);
    lister.take_input(size);
    at += size;
    ++reads;
    error = output.write_due(lister);
    if (error != 0) break;
    const std::string complete =
        listing_of(std::string_view(row.list).substr(0, at),
                   /*input_ended=*/false);
    if (row.block_size == 0) {
      ASSERT_EQ(sink.stored, complete) << "after " << at << " bytes";
    } else {
      ASSERT_EQ(complete.compare(0, sink.stored.size(), sink.stored), 0);
      ASSERT_LT(complete.size() - sink.stored.size(), row.block_size)
          << "a whole block held back after " << at << " bytes";
    }
  }
  if (error == 0 && !read_failed) {
    ASSERT_TRUE(lister.finish());
  }
  // At the end, or before the read error is reported.
  if (error == 0) error = output.write_held(lister);

  const std::size_t calls = sink.calls;
  if (row.fail_at == 0) {
    EXPECT_EQ(error, 0);
    const std::string expected =
        read_failed
            ? listing_of(
                  std::string_view(row.list).substr(
                      0, row.read_size * static_cast<std::size_t>(reads)),
                  /*input_ended=*/false)
            : listing;
    EXPECT_EQ(sink.stored, expected);
  } else {
    // Exactly what the output stored, and nothing after the failure.
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(sink.calls, row.fail_at);
    EXPECT_EQ(output.write_held(lister), EIO);
    EXPECT_EQ(output.write_due(lister), EIO);
    EXPECT_EQ(static_cast<std::size_t>(sink.calls), calls) << "wrote again";
    EXPECT_LT(sink.stored.size(), listing.size());
    EXPECT_EQ(listing.compare(0, sink.stored.size(), sink.stored), 0);
  }
  EXPECT_EQ(output.stored(), sink.stored.size());
  if (row.block_size != 0) {
    // Every write but the last ends on a block boundary of the output.
    for (std::size_t i = 0; i + 1 < sink.write_ends.size(); ++i) {
      EXPECT_EQ((row.start_offset + sink.write_ends[i]) % row.block_size, 0u)
          << "write " << i + 1 << " ends inside a block";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LineOutputTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) {
                               name += c;
                             }
                           }
                           return name;
                         });

}  // namespace
