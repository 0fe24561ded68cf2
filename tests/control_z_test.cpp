// Where a Windows text file's data ends, the first Ctrl-Z, as each kernel
// finds it, against a plain search, on a table of cases and on random
// data.  The CR LF line ends are the core tests' (core_test.cpp).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/kernel.h"

namespace {

using amici::Kernel;
using namespace std::string_literals;

std::string plain_text_before_end(const std::string& data) {
  return data.substr(0, data.find('\x1a'));
}

class TextEndTest : public testing::TestWithParam<const Kernel*> {
 protected:
  static std::size_t text_before_end(const std::string& data) {
    return GetParam()->text_before_end(data.data(), data.size());
  }
  static std::string text_of(const std::string& data) {
    return data.substr(0, text_before_end(data));
  }
};

TEST_P(TextEndTest, TextEndsAtTheFirstControlZ) {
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

TEST_P(TextEndTest, ControlZIsFoundAtEveryPositionOfABlock) {
  // Past the widest step, so that it lands first, last and inside each
  // kind of step and in the bytes left over after them.
  for (std::size_t size = 1; size <= 200; size += 7) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string data(size, 'n');
      data[at] = '\x1a';
      if (at + 3 < size) data[at + 3] = '\x1a';
      ASSERT_EQ(text_before_end(data), at) << "size " << size;
    }
  }
}

TEST_P(TextEndTest, MatchesThePlainSearchOnRandomData) {
  std::mt19937 random(2027);
  static const char kBytes[] = "\n\r\x1a\0ab\xff";
  for (int round = 0; round < 500; ++round) {
    std::string data(random() % 2000, 'x');
    const unsigned density = random() % 4;
    for (char& c : data) {
      if (random() % 200 < density) c = kBytes[random() % (sizeof kBytes - 1)];
    }
    ASSERT_EQ(text_of(data), plain_text_before_end(data)) << "round " << round;
  }
}

std::string kernel_name(const testing::TestParamInfo<const Kernel*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, TextEndTest,
                         testing::ValuesIn(amici::usable_kernels().begin(),
                                           amici::usable_kernels().end()),
                         kernel_name);

}  // namespace
