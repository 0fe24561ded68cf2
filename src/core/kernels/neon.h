// The NEON kernel, built where the compiler targets ARM and takes NEON;
// the build says so with AMICI_HAVE_NEON_KERNEL.
#ifndef AMICI_CORE_KERNELS_NEON_H
#define AMICI_CORE_KERNELS_NEON_H

#include "core/kernels/kernel.h"

namespace amici {

// 16-byte registers, 64 bytes a step, for either line end.  Advanced SIMD
// is part of every ARMv8-A processor, so a 64-bit ARM build can always run
// them; on 32-bit ARM it is an option of the processor, asked for at run
// time.
extern const Kernel neon_kernel;
extern const Kernel neon_crlf_kernel;

}  // namespace amici

#endif
