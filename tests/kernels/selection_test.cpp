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

TEST(KernelSelection, ListPairsTheLineEndsPortableFirstAndBestLast) {
  const auto kernels = amici::usable_kernels();
  ASSERT_GE(kernels.size(), 2u);
  ASSERT_EQ(kernels.size() % 2, 0u);
  EXPECT_EQ(kernels[0], &amici::portable_kernel);
  EXPECT_EQ(kernels[1], &amici::portable_crlf_kernel);
  for (std::size_t i = 0; i < kernels.size(); i += 2) {
    EXPECT_EQ(kernels[i]->line_end, LineEnd::lf) << kernels[i]->name;
    EXPECT_EQ(kernels[i]->squeeze_text, nullptr) << kernels[i]->name;
    EXPECT_EQ(kernels[i + 1]->line_end, LineEnd::crlf) << kernels[i + 1]->name;
    EXPECT_NE(kernels[i + 1]->squeeze_text, nullptr) << kernels[i + 1]->name;
    EXPECT_EQ(std::string(kernels[i]->name) + "_crlf", kernels[i + 1]->name);
  }
  EXPECT_EQ(&amici::best_kernel(LineEnd::lf), kernels[kernels.size() - 2]);
  EXPECT_EQ(&amici::best_kernel(LineEnd::crlf), kernels.back());
  EXPECT_EQ(amici::best_kernel().line_end, amici::kNativeLineEnd);
}

}  // namespace
