// When complete lines go out, through the tool's loop (list_words) from a
// scripted list to an output that records each write and can be made to
// fail: a table of reads, block sizes and failures, each row checked for
// the same properties.
#include "core/line_output.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernels/kernel.h"
#include "core/list_words.h"
#include "list_fakes.h"
#include "reference_model.h"

namespace {

using amici::LineOutput;
using amici::Listing;
using amici::testing_fakes::RecordingSink;
using amici::testing_fakes::ScriptedList;

struct Row {
  // cppcheck-suppress unusedStructMember ; it names the row's test
  const char* name;
  std::string list;
  std::size_t chunk_size;      // what each read asks for
  std::size_t read_size;       // the most a read gives
  std::size_t block_size;      // 0: nothing held back
  std::uint64_t start_offset;  // where the output stood at the start
  int read_error_at = 0;       // the read that fails; 0: none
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
      {"each read's lines out at once", names(200), 37, 37, 0, 0},
      {"held to whole blocks", names(200), 37, 37, 64, 0},
      {"held to blocks after a head of 5 bytes", names(200), 37, 37, 64, 5},
      {"held, reads longer than blocks", names(200), 500, 500, 64, 0},
      {"short reads, held", names(200), 64, 23, 64, 0},
      {"short reads, not held", names(200), 64, 23, 0, 0},
      {"a word longer than several blocks",
       "Anna " + std::string(300, 'w') + " Bruno Carla\n", 50, 50, 64, 0},
      {"a word longer than several blocks, not held",
       "Anna " + std::string(300, 'w') + " Bruno Carla\n", 50, 50, 0, 0},
      {"read error: everything held goes out first", names(200), 37, 37, 64, 0,
       /*read_error_at=*/10},
      {"read error, not held", names(200), 37, 37, 0, 0, 10},
      {"read error at the first read", names(200), 37, 37, 64, 0, 1},
      {"write fails storing nothing", names(200), 37, 37, 64, 0, 0, 3, 0},
      {"write fails storing part of a word", names(200), 37, 37, 64, 0, 0, 3,
       7},
      {"first write fails in part, not held", names(200), 37, 37, 0, 0, 0, 1,
       4},
      {"write fails on everything held before a read error", names(200), 37, 37,
       64, 0, 10, 4, 10},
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
  LineOutput output = row.block_size == 0
                          ? LineOutput(sink)
                          : LineOutput(sink, row.block_size, row.start_offset);
  ScriptedList list(row.list, row.read_size, row.read_error_at);
  // As each read starts, the lines of the reads before it have gone out:
  // all of them, or all but less than a block.
  list.before_read = [&](std::size_t given) {
    const std::string complete = listing_of(
        std::string_view(row.list).substr(0, given), /*input_ended=*/false);
    if (row.block_size == 0) {
      EXPECT_EQ(sink.stored, complete) << "after " << given << " bytes";
    } else {
      EXPECT_EQ(complete.compare(0, sink.stored.size(), sink.stored), 0);
      EXPECT_LT(complete.size() - sink.stored.size(), row.block_size)
          << "a whole block held back after " << given << " bytes";
    }
  };
  const Listing end = amici::list_words(list, row.chunk_size, output);

  for (const std::size_t asked : list.asked) EXPECT_EQ(asked, row.chunk_size);
  if (row.fail_at == 0) {
    if (row.read_error_at != 0) {
      EXPECT_EQ(end.end, Listing::End::kReadFailed);
      EXPECT_EQ(end.error, EIO);
      EXPECT_EQ(list.reads, row.read_error_at);
      // Every word that ended before the failed read, and nothing of the
      // one it cut.
      EXPECT_EQ(sink.stored,
                listing_of(std::string_view(row.list).substr(0, list.given),
                           /*input_ended=*/false));
    } else {
      EXPECT_EQ(end.end, Listing::End::kListed);
      EXPECT_EQ(sink.stored, listing);
    }
  } else {
    // Exactly what the output stored, and nothing after the failure.
    EXPECT_EQ(end.end, Listing::End::kWriteFailed);
    EXPECT_EQ(end.error, EIO);
    EXPECT_EQ(sink.calls, row.fail_at);
    const std::string more(3 * row.block_size + 10, 'x');
    for (const amici::WriteResult again :
         {output.write_all("Anna\n"), output.write_due(more)}) {
      EXPECT_EQ(again.stored, 0u);
      EXPECT_EQ(again.error, EIO);
    }
    EXPECT_EQ(sink.calls, row.fail_at) << "wrote again";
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

// LineOutput on its own, given bytes: into blocks of 64 bytes from an
// output that stood 5 bytes in, each call stores up to the last boundary
// its bytes reach, or all of them, and says how many it stored.
TEST(LineOutput, SaysHowManyOfTheBytesGivenItStored) {
  struct Call {
    bool all;
    std::size_t from, size;  // of `bytes`
    std::size_t stored;
  };
  const std::vector<Call> calls = {
      {false, 0, 50, 0},      // 55 bytes in: no boundary reached
      {false, 0, 100, 59},    // to the first boundary, at 64
      {false, 59, 60, 0},     // on a boundary, less than a block
      {false, 59, 200, 192},  // three whole blocks
      {true, 251, 30, 30},    // everything
      {false, 281, 0, 0},
  };
  const std::string bytes = names(60);
  ASSERT_GE(bytes.size(), 281u);
  RecordingSink sink;
  LineOutput output(sink, 64, 5);
  std::size_t stored = 0;
  for (const Call& call : calls) {
    const std::string_view given =
        std::string_view(bytes).substr(call.from, call.size);
    const amici::WriteResult put =
        call.all ? output.write_all(given) : output.write_due(given);
    EXPECT_EQ(put.stored, call.stored) << "from " << call.from;
    EXPECT_EQ(put.error, 0);
    stored += put.stored;
    EXPECT_EQ(output.stored(), stored);
  }
  EXPECT_EQ(sink.stored, bytes.substr(0, 281));
  EXPECT_EQ(sink.calls, 3) << "a write of nothing";

  // Not held back: everything given is due.
  RecordingSink plain_sink;
  LineOutput plain(plain_sink);
  EXPECT_EQ(plain.write_due("Anna\nBru").stored, 8u);
  EXPECT_EQ(plain_sink.stored, "Anna\nBru");

  // A failed write says what it stored; nothing is written after it.
  RecordingSink failing_sink(/*fail_at=*/1, /*stored_of_failed=*/3);
  LineOutput failing(failing_sink, 64, 0);
  const amici::WriteResult failed = failing.write_all("Anna\nRossi\n");
  EXPECT_EQ(failed.stored, 3u);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(failing.write_all("Bruno\n").stored, 0u);
  EXPECT_EQ(failing_sink.calls, 1);
  EXPECT_EQ(failing.stored(), 3u);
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
