// Run-time choice of the scanning kernel, from the registry that the
// build writes (CMakeLists.txt, core/kernels/registry.h).
#include <array>

#include "core/kernels/kernel.h"
#include "core/kernels/registry.h"

#if defined(AMICI_HAVE_NEON_KERNEL) && defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace amici {

#define AMICI_DECLARE_KERNELS(name, usable) \
  extern const Kernel name##_kernel;        \
  extern const Kernel name##_crlf_kernel;
AMICI_REGISTERED_KERNELS(AMICI_DECLARE_KERNELS)
#undef AMICI_DECLARE_KERNELS

namespace detail {
#if defined(AMICI_HAVE_NEON_KERNEL)
// Every 64-bit ARM processor has Advanced SIMD; a 32-bit one may not, and
// Linux says whether it does.
inline bool arm_has_neon() {
#if defined(__arm__)
  return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
  return true;
#endif
}
#endif
}  // namespace detail

namespace {

struct Registered {
  const Kernel* lf;
  const Kernel* crlf;
  bool (*usable)();
};

// The registry's order is the kernels' rank, slowest first.
#define AMICI_REGISTERED(name, check)             \
  Registered{&name##_kernel, &name##_crlf_kernel, \
             []() -> bool { return check; }},
const std::array<Registered, AMICI_REGISTERED_KERNEL_COUNT> kRegistered = {
    {AMICI_REGISTERED_KERNELS(AMICI_REGISTERED)}};
#undef AMICI_REGISTERED

struct KernelList {
  std::array<const Kernel*, 2 + 2 * kRegistered.size()> kernels{};
  std::size_t count = 0;
};

KernelList detect_kernels() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  // The compiler's runtime asks cpuid in a constructor of its own (and
  // counts AVX only where the system saves YMM state); this makes the
  // answer right for a caller that runs before it.
  __builtin_cpu_init();
#endif
  KernelList list;
  list.kernels[list.count++] = &portable_kernel;
  list.kernels[list.count++] = &portable_crlf_kernel;
  for (const Registered& kernel : kRegistered) {
    if (!kernel.usable()) continue;
    list.kernels[list.count++] = kernel.lf;
    list.kernels[list.count++] = kernel.crlf;
  }
  return list;
}

const KernelList& kernel_list() {
  static const KernelList list = detect_kernels();
  return list;
}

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
  static const Kernel* const best[2] = {find_best(LineEnd::lf),
                                        find_best(LineEnd::crlf)};
  return *best[line_end == LineEnd::lf ? 0 : 1];
}

}  // namespace amici
