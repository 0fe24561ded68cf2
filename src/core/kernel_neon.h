// The NEON kernel, built where the compiler targets 64-bit ARM; the build
// says so with AMICI_HAVE_NEON_KERNEL.
#ifndef AMICI_CORE_KERNEL_NEON_H
#define AMICI_CORE_KERNEL_NEON_H

#include "core/kernel.h"

namespace amici {

// 16-byte registers, 64 bytes a step.  Advanced SIMD is part of every
// ARMv8-A processor, so a 64-bit ARM build can always run it.
extern const Kernel neon_kernel;

}  // namespace amici

#endif
