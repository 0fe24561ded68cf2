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

// Each line end is chosen on its own: the last usable kernel of it.
TEST(KernelSelection, ListsPortableFirstAndTheBestOfEachLineEndLast) {
  const auto built = amici::built_kernels();
  ASSERT_GE(built.size(), 2u);
  EXPECT_EQ(built[0], &amici::portable_kernel);
  EXPECT_EQ(built[1], &amici::portable_crlf_kernel);
  for (const Kernel* kernel : built) {
    const std::string name = kernel->name;
    const bool crlf = name.size() > 5 && name.ends_with("_crlf");
    EXPECT_EQ(kernel->line_end, crlf ? LineEnd::crlf : LineEnd::lf) << name;
    EXPECT_EQ(kernel->squeeze_text != nullptr, crlf) << name;
  }

  const auto usable = amici::usable_kernels();
  ASSERT_GE(usable.size(), 2u);
  EXPECT_EQ(usable[0], &amici::portable_kernel);
  for (const LineEnd line_end : {LineEnd::lf, LineEnd::crlf}) {
    const Kernel* last = nullptr;
    for (const Kernel* kernel : usable) {
      EXPECT_TRUE(amici::can_run(*kernel)) << kernel->name;
      if (kernel->line_end == line_end) last = kernel;
    }
    EXPECT_EQ(&amici::best_kernel(line_end), last);
  }
  EXPECT_EQ(amici::best_kernel().line_end, amici::kNativeLineEnd);
}

}  // namespace
