// What every x86 kernel shares at the SSE2 level: the Ctrl-Z search and
// the table entries built around it.  Each kernel includes this into its
// own source, compiled with its own flags; internal linkage keeps the
// linker from handing one kernel's copy to another.
#ifndef AMICI_CORE_KERNELS_X86_SSE2_H
#define AMICI_CORE_KERNELS_X86_SSE2_H

#include <emmintrin.h>

#include <cstddef>

#include "core/kernels/kernel.h"
#include "core/kernels/x86.h"

namespace amici::detail {
namespace {

inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// How many bytes of data[0, size) come before the first Ctrl-Z: 64 bytes
// a step while there is none, then 16 at a time.
inline std::size_t find_text_end(const char* data, std::size_t size) {
  const __m128i end = _mm_set1_epi8(kControlZ);
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(load16(data + i), end),
                                  _mm_cmpeq_epi8(load16(data + i + 16), end)),
                     _mm_or_si128(_mm_cmpeq_epi8(load16(data + i + 32), end),
                                  _mm_cmpeq_epi8(load16(data + i + 48), end)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= size; i += 16) {
    const auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(load16(data + i), end)));
    if (found != 0) return i + static_cast<unsigned>(__builtin_ctz(found));
  }
  return i + portable_text_before_end(data + i, size - i);
}

// A squeeze that may look for a Ctrl-Z as it goes (`found` null when not).
using SqueezeUntil = std::size_t (*)(const char* in, std::size_t n, char* out,
                                     bool* in_word, bool* found);

// squeeze_text() for a kernel that looks for the Ctrl-Z as it squeezes:
// only the chunk that holds it, the list's last, is squeezed again.
template <SqueezeUntil kFinding, SqueezeUntil kPlain>
AMICI_REALIGN_STACK std::size_t squeeze_text_in_pass(const char* in,
                                                     std::size_t n, char* out,
                                                     bool* in_word,
                                                     bool* ended) {
  const bool was_in_word = *in_word;
  const std::size_t kept = kFinding(in, n, out, in_word, ended);
  if (!*ended) return kept;
  *in_word = was_in_word;
  return kPlain(in, find_text_end(in, n), out, in_word, nullptr);
}

template <SqueezeUntil kSqueeze>
AMICI_REALIGN_STACK std::size_t squeeze_only(const char* in, std::size_t n,
                                             char* out, bool* in_word) {
  return kSqueeze(in, n, out, in_word, nullptr);
}

AMICI_REALIGN_STACK inline std::size_t text_end_search(const char* data,
                                                       std::size_t size) {
  return find_text_end(data, size);
}

}  // namespace
}  // namespace amici::detail

#endif
