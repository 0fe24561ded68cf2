// Run-time choice of the scanning kernel.
#include <array>

#include "core/kernels/kernel.h"
#include "core/kernels/neon.h"
#include "core/kernels/x86.h"

#if (defined(AMICI_HAVE_SSSE3_KERNEL) || defined(AMICI_HAVE_AVX2_KERNEL)) && \
    (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define AMICI_DETECT_X86 1
#endif

#if defined(AMICI_HAVE_NEON_KERNEL) && defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace amici {
namespace {

struct KernelList {
  std::array<const Kernel*, 8> kernels{};
  std::size_t count = 0;
};

#if defined(AMICI_DETECT_X86)

// The compiler's runtime (libgcc, or compiler-rt) asks cpuid once, and
// reports AVX and AVX2 only where the operating system also saves the YMM
// registers (OSXSAVE, and xgetbv's XCR0).  It does so in a constructor of
// its own; asking it to here as well makes the answer right even for a
// caller that runs before that constructor.
X86Features detect_x86() {
  __builtin_cpu_init();
  X86Features features;
  // Each kernel's file is compiled for all that its flags imply: -mssse3
  // brings SSE2, and the AVX2 kernel also counts and finds bits with
  // POPCNT and BMI1, which every AVX2 processor has but which each have a
  // flag of their own.
  features.ssse3 =
      __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
  features.avx2 = __builtin_cpu_supports("avx2") &&
                  __builtin_cpu_supports("bmi") &&
                  __builtin_cpu_supports("popcnt");
  return features;
}

#endif

#if defined(AMICI_HAVE_NEON_KERNEL)
// Every 64-bit ARM processor has Advanced SIMD; a 32-bit one may not, and
// Linux says whether it does.
bool neon_usable() {
#if defined(__arm__)
  return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
  return true;
#endif
}
#endif

}  // namespace

#if defined(AMICI_DETECT_X86)
const X86Features& x86_features() {
  static const X86Features features = detect_x86();
  return features;
}
#endif

namespace {

KernelList detect_kernels() {
  KernelList list;
  list.kernels[list.count++] = &portable_kernel;
  list.kernels[list.count++] = &portable_crlf_kernel;
#if defined(AMICI_DETECT_X86)
  const X86Features& features = x86_features();
#if defined(AMICI_HAVE_SSSE3_KERNEL)
  if (features.ssse3) {
    list.kernels[list.count++] = &ssse3_kernel;
    list.kernels[list.count++] = &ssse3_crlf_kernel;
  }
#endif
#if defined(AMICI_HAVE_AVX2_KERNEL)
  if (features.avx2) {
    list.kernels[list.count++] = &avx2_kernel;
    list.kernels[list.count++] = &avx2_crlf_kernel;
  }
#endif
#endif
#if defined(AMICI_HAVE_NEON_KERNEL)
  if (neon_usable()) {
    list.kernels[list.count++] = &neon_kernel;
    list.kernels[list.count++] = &neon_crlf_kernel;
  }
#endif
  return list;
}

const KernelList& kernel_list() {
  static const KernelList list = detect_kernels();
  return list;
}

}  // namespace

namespace {

const Kernel* find_best(LineEnd line_end) {
  const Kernel* best = nullptr;
  for (const Kernel* kernel : usable_kernels()) {
    if (kernel->line_end == line_end) best = kernel;
  }
  return best;
}

}  // namespace

std::span<const Kernel* const> usable_kernels() {
  const KernelList& list = kernel_list();
  return {list.kernels.data(), list.count};
}

const Kernel& best_kernel(LineEnd line_end) {
  // The list is ordered from slowest to fastest.
  static const Kernel* const best[2] = {find_best(LineEnd::lf),
                                        find_best(LineEnd::crlf)};
  return *best[line_end == LineEnd::lf ? 0 : 1];
}

}  // namespace amici
