// The x86 vector kernels.  Each lives in a file of its own, compiled for
// its instruction set; which of them the build has is told by the
// AMICI_HAVE_*_KERNEL definitions, and which of those the processor can
// run is decided once at run time.
#ifndef AMICI_CORE_KERNELS_X86_H
#define AMICI_CORE_KERNELS_X86_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kernels/kernel.h"

// A 32-bit caller need not keep the stack aligned for SSE spills, so the
// kernels realign it on entry there.
#if defined(__i386__) && defined(__GNUC__)
#define AMICI_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define AMICI_REALIGN_STACK
#endif

namespace amici {

namespace detail {
// A step is as wide as the processor's word, so that its whitespace mask
// is one general register: 64 bytes on x86-64, 32 on i686.
using X86Mask =
    std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
inline constexpr std::size_t kX86Step = 8 * sizeof(X86Mask);
// The i686 form: 32-bit masks and 8 vector registers, which leave no room
// for the constants that the x86-64 form keeps in registers.
inline constexpr bool kI686Form = kX86Step == 32;
}  // namespace detail

// Defined only where the build has them, each for both line ends.

// 16-byte registers, a step as wide as the processor's word; needs SSSE3
// (pshufb).
extern const Kernel ssse3_kernel;
extern const Kernel ssse3_crlf_kernel;

// 32-byte registers, a step as wide as the processor's word; needs AVX2
// and an OS that saves YMM state.
extern const Kernel avx2_kernel;
extern const Kernel avx2_crlf_kernel;

// What this processor offers the vector code, asked once per process.
// Defined where the build has a vector kernel.
struct X86Features {
  bool ssse3 = false;
  bool avx2 = false;  // with POPCNT, BMI1 and YMM state saved
};
const X86Features& x86_features();

}  // namespace amici

#endif
