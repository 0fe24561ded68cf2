// A text-mode kernel's squeeze of a Windows text file, which ends at the
// first Ctrl-Z, against its plain squeeze of what comes before, on a table
// of cases, at every position of a step and on random data.  The CR LF
// line ends themselves are the core tests' (core_test.cpp).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/kernels/kernel.h"
#include "kernel_test.h"

namespace {

using amici::Kernel;
using namespace std::string_literals;

std::string plain_text_before_end(const std::string& data) {
  return data.substr(0, data.find('\x1a'));
}

// The data squeezed as a Windows text file, after a byte that was (or was
// not) a word byte: the squeezed bytes, whether the data ended and the
// state after.
struct Squeezed {
  std::string bytes;
  bool ended;
  bool in_word;
};

Squeezed squeeze_text(const Kernel& kernel, const std::string& data,
                      bool in_word) {
  // The room exactly, for a guard behind it.
  const std::string guard(32, '?');
  std::string out(amici::output_room(kernel.line_end, data.size()), '?');
  out += guard;
  bool ended = false;
  const std::size_t kept = kernel.squeeze_text(data.data(), data.size(),
                                               out.data(), &in_word, &ended);
  EXPECT_EQ(out.substr(out.size() - guard.size()), guard)
      << "stored past the room";
  return {out.substr(0, kept), ended, in_word};
}

Squeezed squeeze_plainly(const Kernel& kernel, const std::string& data,
                         bool in_word) {
  const std::string text = plain_text_before_end(data);
  std::string out(amici::output_room(kernel.line_end, text.size()), '?');
  const std::size_t kept =
      kernel.squeeze(text.data(), text.size(), out.data(), &in_word);
  return {out.substr(0, kept), text.size() < data.size(), in_word};
}

void expect_same(const Squeezed& got, const Squeezed& want,
                 const std::string& where) {
  EXPECT_EQ(got.bytes, want.bytes) << where;
  EXPECT_EQ(got.ended, want.ended) << where;
  EXPECT_EQ(got.in_word, want.in_word) << where;
}

class TextSqueezeTest : public KernelTest {};

TEST_P(TextSqueezeTest, StopsAtTheFirstControlZ) {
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
      std::string(1000, 'a') + "\x1a b",
  };
  for (const std::string& data : table) {
    for (const bool in_word : {false, true}) {
      expect_same(squeeze_text(*GetParam(), data, in_word),
                  squeeze_plainly(*GetParam(), data, in_word), data);
    }
  }
}

TEST_P(TextSqueezeTest, StopsAtTheFirstControlZAtEveryPositionOfAStep) {
  const Kernel& kernel = *GetParam();
  ASSERT_NE(kernel.squeeze_text, nullptr);
  for (std::size_t size = 1; size <= 200; size += 3) {
    for (std::size_t at = 0; at <= size; ++at) {
      // Names, so that every path of the kernel comes up; a Ctrl-Z at
      // `at`, none when at == size, and another one after it.
      std::string data;
      while (data.size() < size) data += "Anna Bo\t\tCi\r\nDe   F ";
      data.resize(size);
      if (at < size) data[at] = '';
      if (at + 5 < size) data[at + 5] = '';
      for (const bool in_word : {false, true}) {
        expect_same(squeeze_text(kernel, data, in_word),
                    squeeze_plainly(kernel, data, in_word),
                    "size " + std::to_string(size) + ", Ctrl-Z at " +
                        std::to_string(at));
      }
    }
  }
}

TEST_P(TextSqueezeTest, MatchesThePlainSqueezeOnRandomData) {
  const Kernel& kernel = *GetParam();
  std::mt19937 random(2028);
  static const char kBytes[] = " \t\n\r\x1a\0ab\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string data(random() % 700, 'x');
    const unsigned density = random() % 60;
    for (char& c : data) {
      if (random() % 100 < density) {
        c = kBytes[random() % (sizeof kBytes - 1)];
        // Mostly separators: a Ctrl-Z in one byte of 200.
        if (c == '' && random() % 20 != 0) c = ' ';
      }
    }
    const bool in_word = round % 2 == 1;
    expect_same(squeeze_text(kernel, data, in_word),
                squeeze_plainly(kernel, data, in_word),
                "round " + std::to_string(round));
    if (testing::Test::HasFailure()) return;
  }
}

std::vector<const Kernel*> text_kernels() {
  std::vector<const Kernel*> kernels;
  for (const Kernel* kernel : amici::built_kernels()) {
    if (kernel->line_end == amici::LineEnd::crlf) kernels.push_back(kernel);
  }
  return kernels;
}

INSTANTIATE_TEST_SUITE_P(EveryTextKernel, TextSqueezeTest,
                         testing::ValuesIn(text_kernels()), kernel_name);

}  // namespace
