// The lister and its loop when memory runs out.  This program links its
// own buffer memory in place of the platform's, which the core declares
// (core/buffer_memory.h): the C heap, refusing any buffer larger than the
// budget that a test sets, and noting every size asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/buffer_memory.h"
#include "core/kernels/kernel.h"
#include "core/line_output.h"
#include "core/list_words.h"
#include "core/transfer_sizes.h"
#include "core/word_lister.h"
#include "list_fakes.h"
#include "reference_model.h"

namespace {

struct Memory {
  std::size_t budget = SIZE_MAX;  // no buffer larger than this is given
  std::vector<std::size_t> asked;
  int refused_growths = 0;  // of a buffer that was there
  // Runs whenever a buffer that was there grows, with its new size.
  std::function<void(std::size_t)> on_growth;
};
Memory memory;

// A budget, and what runs as a buffer grows, for as long as it lives.
class Budget {
 public:
  explicit Budget(std::size_t bytes,
                  std::function<void(std::size_t)> on_growth = {}) {
    memory = {bytes, {}, 0, std::move(on_growth)};
  }
  ~Budget() { memory = {}; }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
};

}  // namespace

namespace amici::buffer_memory {

std::size_t size_for(std::size_t size) {
  return size <= static_cast<std::size_t>(PTRDIFF_MAX) ? size : 0;
}

char* resize(char* buffer, std::size_t old_size, std::size_t size) {
  memory.asked.push_back(size);
  if (size > memory.budget) {
    if (buffer != nullptr) ++memory.refused_growths;
    return nullptr;
  }
  char* resized = static_cast<char*>(std::realloc(buffer, size));
  if (resized != nullptr && buffer != nullptr && size > old_size &&
      memory.on_growth) {
    memory.on_growth(size);
  }
  return resized;
}

void free(char* buffer, std::size_t /*size*/) { std::free(buffer); }

}  // namespace amici::buffer_memory

namespace {

using amici::Kernel;
using amici::LineOutput;
using amici::Listing;
using amici::testing_fakes::RecordingSink;
using amici::testing_fakes::ScriptedList;

std::string_view line_end_of(const Kernel& kernel) {
  return kernel.line_end == amici::LineEnd::lf ? "\n" : "\r\n";
}

std::string listing_of(const Kernel& kernel, std::string_view list,
                       bool input_ended = true) {
  return amici::reference::list_words(list, input_ended, line_end_of(kernel));
}

// The pieces of a list, one after another.
std::string list_of(std::initializer_list<std::string_view> pieces) {
  std::string list;
  for (const std::string_view piece : pieces) list.append(piece);
  return list;
}

// Short words, one a line, `size` bytes of them, the last line ended.
std::string short_words(std::size_t size) {
  std::string list;
  for (int i = 0; list.size() < size; ++i) {
    list.append("w").append(std::to_string(i)).append("\n");
  }
  list.resize(size);
  list.back() = '\n';
  return list;
}

void feed(amici::WordLister& lister, const std::string& bytes) {
  const std::span<char> space = lister.input_room(bytes.size());
  ASSERT_EQ(space.size(), bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  lister.take_input(bytes.size());
}

TEST(ListerMemory, RefusedRequestKeepsWhatIsHeld) {
  // More than any allocator can give, and more than fits beside what is
  // held at all.
  const std::size_t too_much[] = {
      std::numeric_limits<std::size_t>::max(),
      std::numeric_limits<std::size_t>::max() / 2 + 1,
  };
  for (const Kernel* kernel : amici::usable_kernels()) {
    const auto lines = [&](std::string_view first, std::string_view second) {
      return std::string(first) + std::string(line_end_of(*kernel)) +
             std::string(second) + std::string(line_end_of(*kernel));
    };
    amici::WordLister lister(*kernel);
    feed(lister, "Anna Rossi Bru");
    for (const std::size_t size : too_much) {
      // Only the room the buffer has.
      EXPECT_LT(lister.input_room(size).size(), size) << kernel->name;
      EXPECT_EQ(lister.complete_lines(), lines("Anna", "Rossi"))
          << kernel->name;
      EXPECT_EQ(lister.unfinished_word_size(), 3u) << kernel->name;
    }
    lister.drop_complete_lines();
    feed(lister, "no Carla");
    EXPECT_LT(lister.input_room(too_much[0]).size(), too_much[0])
        << kernel->name;
    lister.finish();
    EXPECT_EQ(lister.complete_lines(), lines("Bruno", "Carla")) << kernel->name;
  }
}

// The room that lines written free at the front of the buffer is taken
// back, so that a list of short words never takes the buffer past its
// usual capacity, whether lines go out after each read or are held for
// blocks.
TEST(ListerMemory, ShortWordsNeverGrowTheBufferPastItsUsualCapacity) {
  const std::string list = short_words(std::size_t{4} << 20);
  for (const Kernel* kernel : amici::usable_kernels()) {
    for (const std::size_t block_size :
         {std::size_t{0}, amici::kFileBlockSize}) {
      const Budget unlimited(SIZE_MAX);
      ScriptedList list_file(list, amici::kChunkSize);
      RecordingSink sink;
      LineOutput output =
          block_size == 0 ? LineOutput(sink) : LineOutput(sink, block_size, 0);
      EXPECT_EQ(
          amici::list_words(list_file, amici::kChunkSize, output, *kernel).end,
          Listing::End::kListed);
      EXPECT_TRUE(sink.stored == listing_of(*kernel, list)) << kernel->name;
      ASSERT_FALSE(memory.asked.empty());
      EXPECT_LE(*std::max_element(memory.asked.begin(), memory.asked.end()),
                amici::WordLister::kUsualCapacity)
          << kernel->name << ", blocks of " << block_size;
    }
  }
}

constexpr std::size_t kChunk = 4096;

// The smallest buffer that list_words() asks for with `kernel`, by
// giving it none: then nothing can be listed.
std::size_t least_buffer(const Kernel& kernel) {
  const Budget none(0);
  ScriptedList list("Anna", kChunk);
  RecordingSink sink;
  LineOutput output(sink);
  EXPECT_EQ(amici::list_words(list, kChunk, output, kernel).end,
            Listing::End::kOutOfMemory);
  EXPECT_EQ(sink.stored, "");
  EXPECT_FALSE(memory.asked.empty());
  return *std::min_element(memory.asked.begin(), memory.asked.end());
}

struct Case {
  const char* name;
  std::string list;
  std::size_t read_size;
  Listing::End end;
  std::size_t listed;  // bytes of the list whose words are listed
};

// With lines held back for blocks, in a buffer that cannot grow beyond
// the least it asks for, room for a read of a chunk: held lines go out
// when it cannot grow, and only a word that does not fit is out of
// memory.
TEST(ListerMemory, BufferThatCannotGrowListsEveryWordThatFits) {
  for (const Kernel* kernel : amici::usable_kernels()) {
    const std::size_t budget = least_buffer(*kernel);
    const std::string before = short_words(10000);
    const std::vector<Case> cases = {
        {"short words", short_words(40000), kChunk, Listing::End::kListed,
         40000},
        {"short words in short reads", short_words(40000), 1000,
         Listing::End::kListed, 40000},
        {"a word that fits once the lines held are out",
         list_of({before, std::string(kChunk - 1, 'x'), "\n", before}), kChunk,
         Listing::End::kListed, 2 * before.size() + kChunk},
        {"a word that never fits",
         list_of({before, std::string(8 * kChunk, 'x'), "\n", before}), kChunk,
         Listing::End::kOutOfMemory, before.size()},
    };
    for (const Case& c : cases) {
      const Budget tight(budget);
      ScriptedList list(c.list, c.read_size);
      RecordingSink sink;
      LineOutput output(sink, amici::kFileBlockSize, 0);
      const Listing end = amici::list_words(list, kChunk, output, *kernel);
      const bool whole = c.listed == c.list.size();
      EXPECT_EQ(end.end, c.end) << kernel->name << ", " << c.name;
      EXPECT_TRUE(sink.stored ==
                  listing_of(*kernel,
                             std::string_view(c.list).substr(0, c.listed),
                             whole))
          << kernel->name << ", " << c.name << ": " << sink.stored.size()
          << " bytes listed";
      EXPECT_GT(memory.refused_growths, 0)
          << kernel->name << ", " << c.name << ": no growth was refused";
    }
  }
}

// Lines held for a block go out before the buffer grows past its usual
// size for a long word, so that a process killed as it touches the new
// memory keeps them.
TEST(ListerMemory, BufferGrowsForALongWordOnlyWithNoLineHeld) {
  const std::string before = short_words(3 * amici::kFileBlockSize / 2);
  const std::string list =
      list_of({before, std::string(3 * amici::WordLister::kUsualCapacity, 'x'),
               " last\n"});
  for (const Kernel* kernel : amici::usable_kernels()) {
    ScriptedList list_file(list, amici::kChunkSize);
    RecordingSink sink;
    LineOutput output(sink, amici::kFileBlockSize, 0);
    int grown_past_usual = 0;
    const Budget unlimited(SIZE_MAX, [&](std::size_t size) {
      if (size <= amici::WordLister::kUsualCapacity) return;
      ++grown_past_usual;
      EXPECT_TRUE(sink.stored ==
                  listing_of(*kernel,
                             std::string_view(list).substr(0, list_file.given),
                             /*input_ended=*/false))
          << kernel->name << ": lines held as the buffer grew to " << size;
    });
    EXPECT_EQ(
        amici::list_words(list_file, amici::kChunkSize, output, *kernel).end,
        Listing::End::kListed);
    EXPECT_TRUE(sink.stored == listing_of(*kernel, list)) << kernel->name;
    EXPECT_GT(grown_past_usual, 0) << kernel->name;
  }
}

}  // namespace
