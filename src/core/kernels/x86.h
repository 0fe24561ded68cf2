// What the x86 kernels share besides code: the stack realignment of
// their entry points, and what the register width changes.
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
// Whether a kernel may classify the next step before it stores this one:
// x86-64 has the 16 vector registers for two steps, i686 only 8.
inline constexpr bool kX86ClassifyAhead = sizeof(void*) >= 8;
}  // namespace detail

}  // namespace amici

#endif
