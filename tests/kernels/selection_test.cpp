// The run-time choice of kernel.  scripts/test-kernel-choice runs these
// under emulated processors, each naming the instruction set whose kernels
// must be chosen there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/kernels/kernel.h"

namespace {

using amici::Kernel;
using amici::LineEnd;

// AMICI_EXPECT_BEST_KERNEL names an instruction set ("ssse3"): its LF
// kernel and its CR LF one ("ssse3_crlf") must be the ones chosen.
TEST(KernelSelection, BestKernelsAreTheOnesExpected) {
  const char* expected = std::getenv("AMICI_EXPECT_BEST_KERNEL");
  if (expected == nullptr) {
    GTEST_SKIP() << "AMICI_EXPECT_BEST_KERNEL names no kernel";
  }
  EXPECT_EQ(std::string(amici::best_kernel(LineEnd::lf).name), expected);
  EXPECT_EQ(std::string(amici::best_kernel(LineEnd::crlf).name),
            std::string(expected) + "_crlf");
}

TEST(KernelSelection, ListsPairTheLineEndsPortableFirstAndBestLast) {
  const auto built = amici::built_kernels();
  ASSERT_GE(built.size(), 2u);
  ASSERT_EQ(built.size() % 2, 0u);
  EXPECT_EQ(built[0], &amici::portable_kernel);
  EXPECT_EQ(built[1], &amici::portable_crlf_kernel);
  for (std::size_t i = 0; i < built.size(); i += 2) {
    EXPECT_EQ(built[i]->line_end, LineEnd::lf) << built[i]->name;
    EXPECT_EQ(built[i]->squeeze_text, nullptr) << built[i]->name;
    EXPECT_EQ(built[i + 1]->line_end, LineEnd::crlf) << built[i + 1]->name;
    EXPECT_NE(built[i + 1]->squeeze_text, nullptr) << built[i + 1]->name;
    EXPECT_EQ(std::string(built[i]->name) + "_crlf", built[i + 1]->name);
  }

  const auto usable = amici::usable_kernels();
  ASSERT_GE(usable.size(), 2u);
  EXPECT_EQ(usable[0], &amici::portable_kernel);
  EXPECT_EQ(&amici::best_kernel(LineEnd::lf), usable[usable.size() - 2]);
  EXPECT_EQ(&amici::best_kernel(LineEnd::crlf), usable.back());
  EXPECT_EQ(amici::best_kernel().line_end, amici::kNativeLineEnd);
}

}  // namespace
