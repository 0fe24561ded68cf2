// Run-time choice of the scanning kernel.
#include <array>

#include "core/kernel.h"
#include "core/kernel_neon.h"
#include "core/kernel_x86.h"

#if (defined(AMICI_HAVE_SSSE3_KERNEL) || defined(AMICI_HAVE_AVX2_KERNEL)) && \
    (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define AMICI_DETECT_X86 1
#include <cpuid.h>
#endif

namespace amici {
namespace {

struct KernelList {
  std::array<const Kernel*, 8> kernels{};
  std::size_t count = 0;
};

#if defined(AMICI_DETECT_X86)

// The extended state the operating system saves on a context switch.
// xgetbv is spelled as bytes, which assemblers older than it accept too.
unsigned long long enabled_state() {
  unsigned low = 0;
  unsigned high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
}

X86Features detect_x86() {
  X86Features features;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // __get_cpuid also checks that the processor has cpuid at all, which a
  // 32-bit build cannot take for granted.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  const bool sse2 = (edx & (1u << 26)) != 0;
  features.ssse3 = sse2 && (ecx & (1u << 9)) != 0;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  const bool popcnt = (ecx & (1u << 23)) != 0;
  // AVX registers are only safe to use when the operating system saves
  // both XMM (bit 1) and YMM (bit 2) state.
  if (!(osxsave && avx) || (enabled_state() & 0x6) != 0x6) {
    return features;
  }
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  // The AVX2 kernel also counts and finds bits with POPCNT and BMI1,
  // which every AVX2 processor has but which each have a flag of their own.
  const bool bmi1 = (ebx & (1u << 3)) != 0;
  features.avx2 = (ebx & (1u << 5)) != 0 && bmi1 && popcnt;
  return features;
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
  list.kernels[list.count++] = &neon_kernel;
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
