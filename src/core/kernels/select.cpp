// The kernels this build has and the run-time choice among them.  The
// build says which vector kernels it compiled with an AMICI_HAVE_*_KERNEL
// definition for each (CMakeLists.txt, amici_kernel()); their table and
// the processor checks are here.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "core/dcheck.h"
#include "core/kernels/kernel.h"

#if defined(AMICI_HAVE_NEON_KERNEL) && defined(__arm__)
#include <asm/hwcap.h>
#endif
#if (defined(AMICI_HAVE_NEON_KERNEL) && defined(__arm__)) || \
    defined(AMICI_HAVE_RVV_KERNEL)
#include <sys/auxv.h>
#endif

namespace amici {

extern const Kernel sse2_kernel;
extern const Kernel sse2_crlf_kernel;
extern const Kernel ssse3_kernel;
extern const Kernel ssse3_crlf_kernel;
extern const Kernel avx2_kernel;
extern const Kernel avx2_crlf_kernel;
extern const Kernel neon_kernel;
extern const Kernel neon_crlf_kernel;
extern const Kernel rvv_kernel;
extern const Kernel rvv_crlf_kernel;

namespace {

// A row may leave one line end out (null): a kernel faster than the rows
// before for one line end only, which then never displaces a faster
// kernel of the other.
struct Registered {
  const Kernel* lf;
  const Kernel* crlf;
  // Whether this processor has every feature the pair's source was built
  // for: its flags, not only its intrinsics, since the compiler may use
  // any of them anywhere in the source.
  bool (*usable)();
};

// Slowest first within a family: of the kernels a processor can run, the
// last is chosen.
constexpr Registered kRegistry[] = {
    {&portable_kernel, &portable_crlf_kernel, [] { return true; }},
// x86: the compiler's runtime reads cpuid once, before main.
#if defined(AMICI_HAVE_SSE2_KERNEL)
    {&sse2_kernel, &sse2_crlf_kernel,
     []() -> bool { return __builtin_cpu_supports("sse2"); }},
#endif
#if defined(AMICI_HAVE_SSSE3_KERNEL)
    {&ssse3_kernel, &ssse3_crlf_kernel,
     [] {
       return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
     }},
#endif
#if defined(AMICI_HAVE_AVX2_KERNEL)
    {&avx2_kernel, &avx2_crlf_kernel,
     [] {
       return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
              __builtin_cpu_supports("popcnt");
     }},
#endif
// ARM: every 64-bit processor has Advanced SIMD; a 32-bit one may not, and
// Linux says whether it does.
#if defined(AMICI_HAVE_NEON_KERNEL)
    {&neon_kernel, &neon_crlf_kernel,
     [] {
#if defined(__arm__)
       return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
       return true;
#endif
     }},
#endif
// RISC-V: Linux sets the bit of 'V' where the processor has RVV 1.0 and
// the system saves its registers.
#if defined(AMICI_HAVE_RVV_KERNEL)
    {&rvv_kernel, &rvv_crlf_kernel,
     [] { return (getauxval(AT_HWCAP) & (1UL << ('V' - 'A'))) != 0; }},
#endif
};

using KernelArray = std::array<const Kernel*, 2 * std::size(kRegistry)>;

struct KernelList {
  KernelArray kernels{};
  std::size_t count = 0;

  void add(const Kernel* kernel) {
    if (kernel != nullptr) kernels[count++] = kernel;
  }
};

KernelList usable_list() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  // The compiler's runtime asks cpuid in a constructor of its own (and
  // counts AVX only where the system saves YMM state); this makes the
  // answer right for a caller that runs before it.
  __builtin_cpu_init();
#endif
  KernelList list;
  for (const Registered& entry : kRegistry) {
    if (!entry.usable()) continue;
    list.add(entry.lf);
    list.add(entry.crlf);
  }
  return list;
}

const Kernel* find_best(LineEnd line_end) {
  const Kernel* best = nullptr;
  for (const Kernel* kernel : usable_kernels()) {
    if (kernel->line_end == line_end) best = kernel;
  }
  return best;
}

bool listed(std::span<const Kernel* const> kernels, const Kernel& kernel) {
  return std::ranges::find(kernels, &kernel) != kernels.end();
}

}  // namespace

std::span<const Kernel* const> built_kernels() {
  // Not constexpr: with the sanitizers g++ cannot compare a kernel's
  // address with null at compile time.
  static const KernelList kBuilt = [] {
    KernelList list;
    for (const Registered& entry : kRegistry) {
      list.add(entry.lf);
      list.add(entry.crlf);
    }
    return list;
  }();
  return {kBuilt.kernels.data(), kBuilt.count};
}

std::span<const Kernel* const> usable_kernels() {
  static const KernelList list = usable_list();
  return {list.kernels.data(), list.count};
}

bool can_run(const Kernel& kernel) {
  AMICI_DCHECK(listed(built_kernels(), kernel));
  return listed(usable_kernels(), kernel);
}

const Kernel& best_kernel(LineEnd line_end) {
  static const Kernel* const best[2] = {find_best(LineEnd::lf),
                                        find_best(LineEnd::crlf)};
  return *best[line_end == LineEnd::lf ? 0 : 1];
}

}  // namespace amici
