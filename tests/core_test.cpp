// The core, through every kernel the build has, for both line ends: a
// table of edge cases fed whole, split at every position and in random
// chunks, and a seeded random comparison against the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/kernels/kernel.h"
#include "core/kernels/stage.h"
#include "core/word_lister.h"
#include "kernels/kernel_test.h"
#include "reference_model.h"

namespace {

using amici::Kernel;
using amici::LineEnd;
using amici::WordLister;

std::string_view line_end_of(const Kernel& kernel) {
  return kernel.line_end == LineEnd::lf ? "\n" : "\r\n";
}

// The reference listing with the kernel's line end, as the kernel's
// squeeze makes it.
std::string squeezed_listing(const Kernel& kernel, std::string_view input,
                             bool input_ended = true) {
  return amici::reference::list_words(input, input_ended, line_end_of(kernel));
}

// The reference listing as a lister with the kernel lists it: for CR LF,
// a Windows text file's, which ends at its first Ctrl-Z.
std::string list_words(const Kernel& kernel, std::string_view input,
                       bool input_ended = true) {
  if (kernel.line_end == LineEnd::crlf) {
    input = input.substr(0, input.find('\x1a'));
  }
  return squeezed_listing(kernel, input, input_ended);
}

// A listing written with '\n' line ends, with the kernel's instead: a
// table's expected listing has no '\n' inside a word.
std::string with_line_ends(const Kernel& kernel, std::string_view listing) {
  std::string out;
  for (const char c : listing) {
    if (c == '\n') {
      out += line_end_of(kernel);
    } else {
      out += c;
    }
  }
  return out;
}

// What a kernel must store for `input` after a byte that was (or was
// not) a word byte: the listing, less the line end of a word carried in
// from before, and less the last one if the input ends inside a word.
std::string squeezed(const Kernel& kernel, std::string_view input,
                     bool start_in_word, bool end_in_word) {
  const std::string_view line_end = line_end_of(kernel);
  std::string whole(start_in_word ? "w" : "");
  whole.append(input);
  std::string expected = squeezed_listing(kernel, whole);
  if (start_in_word) expected.erase(0, 1);
  if (end_in_word) expected.erase(expected.size() - line_end.size());
  return expected;
}

// Drives a lister the way the tool does: for each chunk, read into the
// room it offers, take the input, then collect and drop the complete
// lines.  After every chunk, what has been collected must be exactly the
// words already known to be complete: nothing held back, nothing cut.
std::string list_in_chunks(const Kernel& kernel, std::string_view input,
                           const std::vector<std::size_t>& chunk_sizes) {
  WordLister lister(kernel);
  std::string output;
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < input.size(); ++i) {
    const std::size_t wanted = chunk_sizes[i % chunk_sizes.size()];
    const std::size_t size = std::min(wanted, input.size() - offset);
    const std::span<char> room = lister.input_room(wanted);
    EXPECT_EQ(room.size(), wanted);
    if (room.size() != wanted) return output;
    std::memcpy(room.data(), input.data() + offset, size);
    lister.take_input(size);
    offset += size;
    output += lister.complete_lines();
    lister.drop_complete_lines();
    EXPECT_EQ(output, list_words(kernel, input.substr(0, offset),
                                 /*input_ended=*/false))
        << "after " << offset << " input bytes";
  }
  lister.finish();
  output += lister.complete_lines();
  lister.drop_complete_lines();
  EXPECT_EQ(lister.unfinished_word_size(), 0u);
  return output;
}

// Reads `bytes` into the room the lister offers for `room` bytes.
void feed(WordLister& lister, std::string_view bytes, std::size_t room) {
  const std::span<char> offered = lister.input_room(room);
  ASSERT_EQ(offered.size(), room);
  std::memcpy(offered.data(), bytes.data(), bytes.size());
  lister.take_input(bytes.size());
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

const std::vector<Case>& cases() {
  using namespace std::string_literals;
  static const std::vector<Case> table = {
      {"empty", "", ""},
      {"only_whitespace", " \t\n\v\f\r \r\n\n", ""},
      {"one_name_per_line", "Anna\nBruno\nCarla\n", "Anna\nBruno\nCarla\n"},
      {"first_and_surname", "Anna Rossi\nBruno\tBianchi\n",
       "Anna\nRossi\nBruno\nBianchi\n"},
      {"runs_and_blank_lines", "\n\n  Anna   \t Rossi\n\n\n  Bruno  \n\n",
       "Anna\nRossi\nBruno\n"},
      {"crlf_line_ends", "Anna Rossi\r\nBruno\r\n\r\n", "Anna\nRossi\nBruno\n"},
      {"vertical_tab_and_form_feed", "a\vb\fc\v\fd", "a\nb\nc\nd\n"},
      {"no_final_newline", "Anna\nBruno", "Anna\nBruno\n"},
      {"single_byte_word", "x", "x\n"},
      {"nul_and_control_bytes", "a\0b \x01\x1f\x7f\x1a"s,
       "a\0b\n\x01\x1f\x7f\x1a\n"s},
      // A word byte, except in a Windows text file, which ends there.
      {"control_z", "Anna Br\x1auno\x1a Carla\n",
       "Anna\nBr\x1auno\x1a\nCarla\n"},
      {"high_bytes_unchanged", "Nicol\xf2 \xe0\xff\x80",
       "Nicol\xf2\n\xe0\xff\x80\n"},
      {"utf8_no_break_space_joins",
       "Jos\xc3\xa9\xc2\xa0Mar\xc3\xad"
       "a Z",
       "Jos\xc3\xa9\xc2\xa0Mar\xc3\xad"
       "a\nZ\n"},
      {"near_space_bytes_are_word_bytes", "\x08\x0e\x1f\x21\x85\xa0",
       "\x08\x0e\x1f\x21\x85\xa0\n"},
      {"long_word", std::string(70000, 'w') + "\nend",
       std::string(70000, 'w') + "\nend\n"},
  };
  return table;
}

// A case's listing as a lister with the kernel makes it: with the
// kernel's line ends, and for CR LF cut at the first Ctrl-Z, as the
// reference model cuts it.
std::string expected_of(const Kernel& kernel, const Case& c) {
  if (kernel.line_end == LineEnd::crlf &&
      c.input.find('\x1a') != std::string::npos) {
    return list_words(kernel, c.input);
  }
  return with_line_ends(kernel, c.expected);
}

class CoreTest : public KernelTest {};

TEST_P(CoreTest, TableFedWhole) {
  for (const Case& c : cases()) {
    EXPECT_EQ(list_in_chunks(kernel(), c.input, {c.input.size() + 1}),
              expected_of(kernel(), c))
        << c.name;
  }
}

TEST_P(CoreTest, TableSplitAtEveryPosition) {
  for (const Case& c : cases()) {
    if (c.input.size() > 200) continue;  // the long word has its own tests
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      // A first chunk of `cut` bytes, then the rest in one.
      EXPECT_EQ(list_in_chunks(kernel(), c.input, {cut, c.input.size()}),
                expected_of(kernel(), c))
          << c.name << " cut at " << cut;
    }
    EXPECT_EQ(list_in_chunks(kernel(), c.input, {1}), expected_of(kernel(), c))
        << c.name << " byte by byte";
  }
}

TEST_P(CoreTest, TableInRandomChunks) {
  std::mt19937 random(12345);
  for (const Case& c : cases()) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> sizes(16);
      for (std::size_t& size : sizes) size = 1 + random() % 100;
      EXPECT_EQ(list_in_chunks(kernel(), c.input, sizes),
                expected_of(kernel(), c))
          << c.name << " round " << round;
    }
  }
}

// Random bytes drawn mostly from the cases that matter: every whitespace
// byte, bytes next to them, NUL and high bytes, and runs of each.  Every
// other input is shaped like a word list, mostly words with single
// separators, so that vector blocks needing no compaction come up often
// and sit next to blocks that do.
// cppcheck-suppress constParameter ; drawing a number advances the engine
std::string random_input(std::mt19937& random, std::size_t size) {
  static const char kAlphabet[] =
      " \t\n\v\f\r\x08\x0e\x1f!~\x7f\x80\xa0\xff\0aZ";
  static const char kSpaces[] = " \t\n\v\f\r";
  const bool word_list = random() % 2 == 0;
  std::string input;
  while (input.size() < size) {
    if (word_list) {
      input.append(1 + random() % 20, kAlphabet[6 + random() % 12]);
      input.append(random() % 8 == 0 ? 2 : 1, kSpaces[random() % 6]);
      continue;
    }
    const char c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    input.append(1 + random() % (random() % 4 == 0 ? 40 : 3), c);
  }
  input.resize(size);
  return input;
}

TEST_P(CoreTest, MatchesReferenceOnRandomInput) {
  std::mt19937 random(2026);
  for (int round = 0; round < 300; ++round) {
    const std::string input = random_input(random, random() % 3000);
    std::vector<std::size_t> sizes(8);
    for (std::size_t& size : sizes) size = 1 + random() % 700;
    ASSERT_EQ(list_in_chunks(kernel(), input, sizes),
              list_words(kernel(), input))
        << "round " << round;
  }
}

// The kernel alone on a million short inputs, a few steps each, so that
// every way steps, groups and the tail can meet a chunk's ends comes up:
// each input cut into random chunks, squeezed in place (LF only) or
// between buffers, carrying the state from chunk to chunk.
TEST_P(CoreTest, KernelMatchesReferenceOnAMillionShortInputs) {
  std::mt19937 random(99);
  // A guard behind the output's room catches a store past it.
  const std::string guard(16, '?');
  std::string buffer;
  for (int round = 0; round < 1000000; ++round) {
    const std::string input = random_input(random, random() % 260);
    const bool in_place = round % 2 == 0 && kernel().line_end == LineEnd::lf;
    std::string listing;
    bool in_word = false;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t size =
          std::min<std::size_t>(1 + random() % 160, input.size() - at);
      const std::size_t room = amici::output_room(kernel().line_end, size);
      if (in_place) {
        buffer.assign(input, at, size);
      } else {
        buffer.assign(room, '?');
      }
      buffer += guard;
      const char* from = in_place ? buffer.data() : input.data() + at;
      const std::size_t kept =
          kernel().squeeze(from, size, buffer.data(), &in_word);
      ASSERT_EQ(buffer.substr(room), guard)
          << "stored past the room, round " << round;
      ASSERT_LE(kept, room);
      listing.append(buffer, 0, kept);
      at += size;
    }
    if (in_word) listing += line_end_of(kernel());
    ASSERT_EQ(listing, squeezed_listing(kernel(), input)) << "round " << round;
  }
}

// Every run of whitespace from one byte to five, of each kind that
// matters (LF, CR LF, spaces, a tab after a space), at every offset
// through and past the widest step, after a word and at the start, fed
// whole and with the chunk cut just before and after the run.
TEST_P(CoreTest, SeparatorRunsAtEveryOffsetOfAStep) {
  const std::vector<std::string> runs = {
      " ",      "\n",  "\r\n",     "  ",     " \t",
      "\r\n\n", "   ", "\r\n\r\n", "\t \v ", "\f\f\f\f\f"};
  for (const std::string& run : runs) {
    for (std::size_t at = 0; at < 2 * amici::kWidestStep + 12; ++at) {
      std::string input(at, 'a');
      input.append(run).append("bc").append(run);
      input.append(70, 'd').append(run);
      const std::string expected = list_words(kernel(), input);
      ASSERT_EQ(list_in_chunks(kernel(), input, {input.size()}), expected)
          << "run of " << run.size() << " at " << at;
      ASSERT_EQ(list_in_chunks(kernel(), input, {at, input.size()}), expected)
          << "run of " << run.size() << " at " << at << ", cut before";
      ASSERT_EQ(list_in_chunks(kernel(), input, {at + 1, input.size()}),
                expected)
          << "run of " << run.size() << " at " << at << ", cut inside";
    }
  }
}

TEST_P(CoreTest, KernelSqueezesBetweenBuffersAndInPlaceAlike) {
  std::mt19937 random(7);
  const LineEnd line_end = kernel().line_end;
  for (int round = 0; round < 200; ++round) {
    const std::string input = random_input(random, random() % 600);
    const bool start_in_word = round % 2 == 1;
    // A guard behind the output's room catches a store past it.
    const std::string guard(64, '?');
    const std::size_t room = amici::output_room(line_end, input.size());
    std::string apart(room, '?');
    apart += guard;
    bool apart_in_word = start_in_word;
    const std::size_t apart_kept = kernel().squeeze(
        input.data(), input.size(), apart.data(), &apart_in_word);
    ASSERT_EQ(apart.substr(room), guard) << "stored past the room";
    ASSERT_EQ(apart.substr(0, apart_kept),
              squeezed(kernel(), input, start_in_word, apart_in_word))
        << "round " << round;
    // A CR LF kernel's output may outrun its input.
    if (line_end != LineEnd::lf) continue;
    std::string in_place = input;
    bool in_place_in_word = start_in_word;
    const std::size_t in_place_kept = kernel().squeeze(
        in_place.data(), in_place.size(), in_place.data(), &in_place_in_word);
    ASSERT_EQ(apart_kept, in_place_kept);
    ASSERT_EQ(apart_in_word, in_place_in_word);
    ASSERT_EQ(apart.substr(0, apart_kept), in_place.substr(0, in_place_kept));
  }
}

// Squeezes `input` in two chunks, cut at `cut`, carrying the state
// across: in place where the kernel can, into room of its own otherwise.
// Returns the listing, the last word's line end included.
// cppcheck-suppress passedByValue ; a copy, squeezed in place
std::string squeeze_cut(const Kernel& kernel, std::string input,
                        std::size_t cut) {
  const bool in_place = kernel.line_end == LineEnd::lf;
  std::string listing;
  std::string room;
  bool in_word = false;
  for (const auto& [at, size] : {std::pair<std::size_t, std::size_t>{0, cut},
                                 {cut, input.size() - cut}}) {
    char* chunk = input.data() + at;
    room.assign(amici::output_room(kernel.line_end, size), '?');
    char* out = in_place ? chunk : room.data();
    listing.append(out, kernel.squeeze(chunk, size, out, &in_word));
  }
  if (in_word) listing += line_end_of(kernel);
  return listing;
}

// Every byte value through each kernel's own whitespace test: alone, and
// at every position of an input of two of the widest steps and a short tail,
// once or twice, among word bytes or among whitespace, fed whole or cut
// just before or just after it.
TEST_P(CoreTest, EveryByteValueAtEveryPosition) {
  struct Layout {
    const char* name;
    std::size_t size;
    char background;
    std::size_t copies;
  };
  constexpr std::size_t kSize = 2 * amici::kWidestStep + 2;
  static const Layout kLayouts[] = {
      {"the whole input", 1, ' ', 1},
      {"alone among word bytes", kSize, 'w', 1},
      {"twice among word bytes", kSize, 'w', 2},
      {"alone among spaces", kSize, ' ', 1},
      {"twice among line feeds", kSize, '\n', 2},
  };
  for (unsigned value = 0; value < 256; ++value) {
    for (const Layout& layout : kLayouts) {
      for (std::size_t at = 0; at + layout.copies <= layout.size; ++at) {
        std::string input(layout.size, layout.background);
        input.replace(at, layout.copies, layout.copies,
                      static_cast<char>(value));
        const std::string expected = squeezed_listing(kernel(), input);
        for (const std::size_t cut : {layout.size, at, at + layout.copies}) {
          ASSERT_EQ(squeeze_cut(kernel(), input, cut), expected)
              << "byte " << value << " " << layout.name << " at " << at
              << ", cut at " << cut;
        }
      }
    }
  }
}

// Every pattern of whitespace in ten bytes that end an 8-byte group, at
// each group of two widest steps: each group meets every mix of its own
// whitespace and the two bytes' before it, from which a CR LF kernel may
// look its output up.  Among word bytes, fed whole and cut at the group.
TEST_P(CoreTest, EveryWhitespacePatternOfAGroupAndTheTwoBytesBefore) {
  constexpr std::size_t kSize = 2 * amici::kWidestStep + 8;
  for (unsigned pattern = 0; pattern < 1024; ++pattern) {
    for (std::size_t group = 8; group + 8 <= kSize; group += 8) {
      std::string input(kSize, 'w');
      for (unsigned bit = 0; bit < 10; ++bit) {
        // Line feeds and spaces alike, so that no kernel sees one byte only.
        if ((pattern >> bit & 1) != 0) {
          input[group - 2 + bit] = bit % 2 == 0 ? ' ' : '\n';
        }
      }
      const std::string expected = squeezed_listing(kernel(), input);
      for (const std::size_t cut : {kSize, group}) {
        ASSERT_EQ(squeeze_cut(kernel(), input, cut), expected)
            << "pattern " << pattern << " at group " << group / 8 << ", cut at "
            << cut;
      }
    }
  }
}

// Runs of steps of one kind after another, each run longer than the
// segment by which a kernel chooses whether to store whole steps plainly
// or compress every step, so that each kind of step meets either path.
// For CR LF also as a text file, ended by a Ctrl-Z in the last run.
TEST_P(CoreTest, StepsOfEachKindUnderEitherPath) {
  static const char* const kKinds[] = {
      "abcdefghijklm",       // a long word: whole steps
      "ab cd\nef\tgh i",     // lone separators: whole for LF
      "a  b\r\n\r\nc \t d",  // runs: every step drops
      "ab\r\ncd\r\nef\r\n",  // pairs
  };
  constexpr std::size_t kRun =
      amici::detail::kSegmentSteps * amici::detail::kStep * 5 / 4;
  std::mt19937 random(33);
  for (const char* first : kKinds) {
    for (const char* second : kKinds) {
      std::string input;
      for (const std::string kind : {first, second, first}) {
        for (std::size_t i = 0; i < kRun; ++i) input += kind[i % kind.size()];
      }
      for (int round = 0; round < 8; ++round) {
        std::string changed = input;
        for (int k = 0; k < 3; ++k) changed[random() % changed.size()] = ' ';
        const std::size_t cut = random() % changed.size();
        ASSERT_EQ(squeeze_cut(kernel(), changed, cut),
                  squeezed_listing(kernel(), changed))
            << first << " then " << second << ", round " << round;
        if (kernel().line_end != LineEnd::crlf) continue;
        const std::size_t end = 2 * kRun + random() % kRun;
        changed[end] = '\x1a';
        std::string out(amici::output_room(LineEnd::crlf, changed.size()), '?');
        bool in_word = false;
        bool ended = false;
        out.resize(kernel().squeeze_text(changed.data(), changed.size(),
                                         out.data(), &in_word, &ended));
        if (in_word) out += "\r\n";
        ASSERT_TRUE(ended);
        ASSERT_EQ(out, list_words(kernel(), changed))
            << first << " then " << second << ", Ctrl-Z at " << end;
      }
    }
  }
}

TEST_P(CoreTest, WordLongerThanAnyChunkIsHeldWholeUntilItEnds) {
  const std::size_t chunk = std::size_t{64} * 1024;
  const std::string word(5 * 1024 * 1024 + 3, 'x');
  const std::string input = "before " + word + " after";
  WordLister lister(kernel());
  std::string output;
  std::size_t offset = 0;
  while (offset < input.size()) {
    const std::size_t size = std::min(chunk, input.size() - offset);
    ASSERT_NO_FATAL_FAILURE(feed(lister, input.substr(offset, size), chunk));
    offset += size;
    const std::string_view lines = lister.complete_lines();
    if (offset > 7 && offset <= 7 + word.size()) {
      // While the long word is being read only "before" may come out.
      EXPECT_TRUE(lines.empty() ||
                  lines == with_line_ends(kernel(), "before\n"));
    }
    output += lines;
    lister.drop_complete_lines();
  }
  lister.finish();
  output += lister.complete_lines();
  EXPECT_EQ(output, with_line_ends(kernel(), "before\n" + word + "\nafter\n"));
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, CoreTest,
                         testing::ValuesIn(amici::built_kernels().begin(),
                                           amici::built_kernels().end()),
                         kernel_name);

// The tool writes only part of the complete lines when it holds some back
// for a whole block: what is left must come out next, in order, while
// input keeps arriving behind the unfinished word.
TEST(WordLister, LinesDroppedInPartsComeOutWholeAndInOrder) {
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    const Kernel& kernel =
        amici::best_kernel(round % 2 == 0 ? LineEnd::lf : LineEnd::crlf);
    const std::string input = random_input(random, random() % 5000);
    WordLister lister(kernel);
    std::string output;
    for (std::size_t offset = 0; offset < input.size();) {
      const std::size_t size =
          std::min<std::size_t>(1 + random() % 300, input.size() - offset);
      ASSERT_NO_FATAL_FAILURE(feed(lister, input.substr(offset, size), size));
      offset += size;
      const std::string_view lines = lister.complete_lines();
      const std::size_t part =
          lines.empty() ? 0 : random() % (lines.size() + 1);
      output += lines.substr(0, part);
      lister.drop_complete_lines(part);
    }
    lister.finish();
    output += lister.complete_lines();
    lister.drop_complete_lines();
    EXPECT_EQ(output, list_words(kernel, input)) << "round " << round;
  }
}

}  // namespace
