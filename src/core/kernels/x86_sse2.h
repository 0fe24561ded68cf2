// The x86 primitives at the SSE2 level that the SSE2 and SSSE3 kernels
// share: a step as four 16-byte blocks (see stage.h for the contract).
// Each kernel includes this into its own source, compiled with its own
// flags; internal linkage keeps the linker from handing one kernel's copy
// to another.
#ifndef AMICI_CORE_KERNELS_X86_SSE2_H
#define AMICI_CORE_KERNELS_X86_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/squeeze_rule.h"

namespace amici::detail {
namespace {

// Whether a kernel may classify the next step before it stores this one
// (stage.h): x86-64 has the 16 vector registers for two steps, i686 only 8.
inline constexpr bool kX86ClassifyAhead = sizeof(void*) >= 8;

inline __m128i load16(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline void store16(char* put, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(put), v);
}

// A step, or a mask over one: all ones in a lane where it is set.
struct Blocks {
  __m128i block[4];
};

struct Sse2Blocks {
  using Bytes = Blocks;
  using Lanes = Blocks;

  static Bytes load(const char* at) {
    return {{load16(at), load16(at + 16), load16(at + 32), load16(at + 48)}};
  }

  static void store(char* put, const Bytes& v) {
    for (std::size_t b = 0; b < 4; ++b) store16(put + 16 * b, v.block[b]);
  }

  // Each half of the mask from two movemasks of 16 bytes, which set no
  // bit above 15: on i686 the halves are the mask's two registers.
  static StepMask bits(const Lanes& lanes) {
    const auto half = [&](std::size_t b) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes.block[b])) |
             static_cast<std::uint32_t>(_mm_movemask_epi8(lanes.block[b + 1]))
                 << 16;
    };
    return StepMask{half(0)} | StepMask{half(2)} << 32;
  }

  static bool holds(const Bytes& v, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v.block[0], wanted),
                                  _mm_cmpeq_epi8(v.block[1], wanted)),
                     _mm_or_si128(_mm_cmpeq_epi8(v.block[2], wanted),
                                  _mm_cmpeq_epi8(v.block[3], wanted)));
    return _mm_movemask_epi8(any) != 0;
  }

  // SSE4.1's pblendvb is not to be had here.
  static Bytes select(const Lanes& lanes, const Bytes& v, char c) {
    const __m128i fill = _mm_set1_epi8(c);
    Bytes out;
    for (std::size_t b = 0; b < 4; ++b) {
      out.block[b] = _mm_or_si128(_mm_andnot_si128(lanes.block[b], v.block[b]),
                                  _mm_and_si128(lanes.block[b], fill));
    }
    return out;
  }

  // Block b's 16 bits of a step mask.
  static unsigned block_bits(StepMask mask, std::size_t b) {
    return static_cast<unsigned>(mask >> (16 * b)) & 0xffff;
  }

  // Group g of v, low byte first, in the low half of a register.
  template <std::size_t g>
  static __m128i group(const Bytes& v) {
    if constexpr (g % 2 == 0) return v.block[g / 2];
    return _mm_srli_si128(v.block[g / 2], 8);
  }
};

}  // namespace
}  // namespace amici::detail

#endif
