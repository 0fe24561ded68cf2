// The fixture of the tests that run once per kernel.  Their cases are made
// for every kernel the build has, whatever the processor, so the list of
// cases is the same wherever it is drawn up (ctest draws it at build time,
// under an emulator's default processor); where this processor cannot run
// a kernel, its cases are skipped and say why.
#ifndef AMICI_TESTS_KERNELS_KERNEL_TEST_H
#define AMICI_TESTS_KERNELS_KERNEL_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "core/kernels/kernel.h"

class KernelTest : public testing::TestWithParam<const amici::Kernel*> {
 protected:
  void SetUp() override {
    if (!amici::can_run(kernel())) {
      GTEST_SKIP() << "this processor cannot run the " << kernel().name
                   << " kernel";
    }
  }
  static const amici::Kernel& kernel() { return *GetParam(); }
};

// Names each case after its kernel ("EveryKernel/CoreTest.X/avx2_crlf"),
// which scripts/test-kernel-choice selects a kernel's cases by.
inline std::string kernel_name(
    const testing::TestParamInfo<const amici::Kernel*>& info) {
  return info.param->name;
}

#endif
