// The portable kernel's steps a byte at a time, which the vector kernels
// share: for the bytes after their last whole step, and for the rare
// group that none of their own ways of packing fits.
#ifndef AMICI_CORE_KERNELS_BYTES_H
#define AMICI_CORE_KERNELS_BYTES_H

#include <cstddef>

#include "core/kernels/kernel.h"

namespace amici::detail {

// Whether each of the last two bytes seen was whitespace.
struct Before {
  bool space;
  bool space_before;
};

// Squeezes in[0, n) into out after the bytes that `before` describes, and
// leaves in `before` the state after in[n - 1].  A CR LF line end that the
// last byte starts is left unfinished: the caller goes on with the next
// byte.  Stores at most output_room(kLineEnd, n) bytes.
template <LineEnd kLineEnd>
std::size_t squeeze_bytes(const char* in, std::size_t n, char* out,
                          Before* before);

// The same for the bytes that end a call: a CR LF line end that the last
// byte starts is finished, so that the state passed on to the next call
// is one bit, *in_word.
template <LineEnd kLineEnd>
std::size_t end_squeeze(const char* in, std::size_t n, char* out, bool* in_word,
                        Before before);

// A squeeze_text() that finds the Ctrl-Z first, then squeezes what comes
// before it, for kernels that do not look for it themselves.
template <std::size_t (*kSqueeze)(const char*, std::size_t, char*, bool*),
          std::size_t (*kTextBeforeEnd)(const char*, std::size_t)>
std::size_t squeeze_text_apart(const char* in, std::size_t n, char* out,
                               bool* in_word, bool* ended) {
  const std::size_t text = kTextBeforeEnd(in, n);
  *ended = text < n;
  return kSqueeze(in, text, out, in_word);
}

}  // namespace amici::detail

#endif
