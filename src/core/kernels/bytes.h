// Squeezing a byte at a time, which every kernel shares: for the bytes
// after its last whole step.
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

// Squeezes in[0, n) into out after the two bytes that `last_two`
// describes, and leaves in it those of in[n - 2, n).  A CR LF line end that
// the last byte starts is left unfinished, for the next byte.  Stores at
// most output_room(kLineEnd, n) bytes.
template <LineEnd kLineEnd>
std::size_t squeeze_bytes(const char* in, std::size_t n, char* out,
                          LastTwo* last_two);

// The same for the bytes that end a call: a CR LF line end that the last
// byte starts is finished, so that the next call needs only *in_word.
template <LineEnd kLineEnd>
std::size_t end_squeeze(const char* in, std::size_t n, char* out, bool* in_word,
                        LastTwo last_two);

}  // namespace amici::detail

#endif
