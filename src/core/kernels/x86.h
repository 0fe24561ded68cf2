// The x86 vector kernels.  Each lives in a file of its own, compiled for
// its instruction set; which of them the build has is told by the
// AMICI_HAVE_*_KERNEL definitions, and which of those the processor can
// run is decided once at run time.
#ifndef AMICI_CORE_KERNELS_X86_H
#define AMICI_CORE_KERNELS_X86_H

#include "core/kernels/kernel.h"

// A 32-bit caller need not keep the stack aligned for SSE spills, so the
// kernels realign it on entry there.
#if defined(__i386__) && defined(__GNUC__)
#define AMICI_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define AMICI_REALIGN_STACK
#endif

namespace amici {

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
