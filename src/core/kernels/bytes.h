// Squeezing a byte at a time, which every kernel shares: for the bytes
// after its last whole step, by the rule of squeeze_rule.h.
#ifndef AMICI_CORE_KERNELS_BYTES_H
#define AMICI_CORE_KERNELS_BYTES_H

#include <cstddef>

#include "core/kernels/kernel.h"

namespace amici::detail {

// Whether each of the last two bytes seen was whitespace.
struct LastTwo {
  bool space;
  bool space_before;
};

// Squeezes the bytes that end a call, in[0, n) with n below a step, into
// out after the two bytes that `last_two` describes; a CR LF line end that
// the last byte starts is finished, so that the next call needs only
// *in_word.
template <LineEnd kLineEnd>
std::size_t end_squeeze(const char* in, std::size_t n, char* out, bool* in_word,
                        LastTwo last_two);

}  // namespace amici::detail

#endif
