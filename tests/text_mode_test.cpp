// The Windows text conventions, through every version this processor can
// run: where the list ends, and line ends written as CR LF, against a
// plain statement of each, on a table of cases and on random data.
#include "core/text_mode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using amici::TextMode;
using namespace std::string_literals;

std::string plain_text_before_end(const std::string& data) {
  return data.substr(0, data.find('\x1a'));
}

std::string plain_crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) out += c == '\n' ? "\r\n"s : std::string(1, c);
  return out;
}

class TextModeTest : public testing::TestWithParam<const TextMode*> {
 protected:
  static const TextMode& mode() { return *GetParam(); }

  static std::string text_of(const std::string& data) {
    return data.substr(0, mode().text_before_end(data.data(), data.size()));
  }

  // The output must fit in twice the input, not a byte more: the bytes
  // behind that room must stay as they were.
  static std::string crlf_of(const std::string& lines) {
    const std::string guard(64, '?');
    std::string out(2 * lines.size(), '.');
    out += guard;
    const std::size_t size =
        mode().put_crlf_line_ends(lines.data(), lines.size(), out.data());
    EXPECT_EQ(out.substr(2 * lines.size()), guard) << "stored past the room";
    EXPECT_LE(size, 2 * lines.size());
    return out.substr(0, size);
  }
};

TEST_P(TextModeTest, TextEndsAtTheFirstControlZ) {
  const std::vector<std::string> table = {
      "",
      "no end here",
      "\x1a",
      "\x1a"s + "after",
      "before\x1a",
      "one\x1atwo\x1athree",
      // Its neighbours and its value with the high bit set are text.
      "\x19\x1b\x9a\x3a\xfa\x1ax",
      std::string(1000, 'a'),
      std::string(1000, '\x1a'),
  };
  for (const std::string& data : table) {
    EXPECT_EQ(text_of(data), plain_text_before_end(data)) << data;
  }
}

TEST_P(TextModeTest, ControlZIsFoundAtEveryPositionOfABlock) {
  // Past the widest step, so that it lands first, last and inside each
  // kind of step and in the bytes left over after them.
  for (std::size_t size = 1; size <= 200; size += 7) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string data(size, 'n');
      data[at] = '\x1a';
      if (at + 3 < size) data[at + 3] = '\x1a';
      ASSERT_EQ(mode().text_before_end(data.data(), data.size()), at)
          << "size " << size;
    }
  }
}

TEST_P(TextModeTest, EachLineFeedBecomesCrLf) {
  const std::vector<std::string> table = {
      "",
      "Anna\n",
      "Anna\nBruno\nCarla\n",
      "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
      std::string(100, '\n'),  // every byte a line end: twice the size
      std::string(100, 'w') + "\n",
      // Only LF is a line end; a CR already there stays, as text mode
      // writes it: CR CR LF.
      "x\r\ny\rz\n",
      "\0\n\x1a\n\xff\n\x0a\x0d\n"s,
  };
  for (const std::string& lines : table) {
    EXPECT_EQ(crlf_of(lines), plain_crlf(lines)) << lines;
  }
}

TEST_P(TextModeTest, LineFeedsAtEveryPositionOfABlock) {
  for (std::size_t size = 1; size <= 80; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string lines(size, 'n');
      lines[at] = '\n';
      ASSERT_EQ(crlf_of(lines), plain_crlf(lines)) << "size " << size;
      // And every other byte from there on.
      for (std::size_t i = at; i < size; i += 2) lines[i] = '\n';
      ASSERT_EQ(crlf_of(lines), plain_crlf(lines)) << "size " << size;
    }
  }
}

TEST_P(TextModeTest, MatchesThePlainStepsOnRandomData) {
  std::mt19937 random(2027);
  static const char kBytes[] = "\n\n\n\r\x1a\0ab\xff";
  for (int round = 0; round < 500; ++round) {
    std::string data(random() % 2000, 'x');
    // From no line ends at all to nothing but line ends.
    const unsigned density = random() % 10;
    for (char& c : data) {
      if (random() % 10 < density) c = kBytes[random() % (sizeof kBytes - 1)];
    }
    ASSERT_EQ(crlf_of(data), plain_crlf(data)) << "round " << round;
    ASSERT_EQ(text_of(data), plain_text_before_end(data)) << "round " << round;
  }
}

std::string mode_name(const testing::TestParamInfo<const TextMode*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, TextModeTest,
                         testing::ValuesIn(amici::usable_text_modes().begin(),
                                           amici::usable_text_modes().end()),
                         mode_name);

TEST(TextModeSelection, BestIsUsableAndPortableIsFirst) {
  const auto modes = amici::usable_text_modes();
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.front(), &amici::portable_text_mode);
  EXPECT_EQ(&amici::best_text_mode(), modes.back());
}

}  // namespace
