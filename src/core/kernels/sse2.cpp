// The SSE2 kernels, for x86 processors without SSSE3's pshufb: whitespace
// by compares, an LF block compressed by blends, a CR LF group in a
// general register (swar.h).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/kernels/kernel.h"
#include "core/kernels/stage.h"
#include "core/kernels/swar.h"
#include "core/kernels/word_space.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

using detail::kWordSpaceShape;

// 32 bytes of 0, then 32 of 0xff: the 16 bytes from kOnes16 + 32 - q are
// 0xff from byte q on, for q from -16 to 32.
struct Ones16Table {
  alignas(16) std::uint8_t bytes[64];
};
constexpr Ones16Table make_ones16_table() {
  Ones16Table table{};
  for (std::size_t k = 32; k < 64; ++k) table.bytes[k] = 0xff;
  return table;
}
constexpr Ones16Table kOnes16 = make_ones16_table();

inline __m128i ones16_from(int q) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(kOnes16.bytes + (32 - q)));
}

inline __m128i blend(__m128i a, __m128i b, __m128i take_b) {
  return _mm_or_si128(_mm_andnot_si128(take_b, a), _mm_and_si128(take_b, b));
}

// The group in the low half of v.
inline detail::Group group_of(__m128i v) {
  detail::Group group = 0;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&group), v);
  return group;
}

// The lowest set bit's position; `bits` is not 0.
inline int lowest_set(unsigned bits) { return __builtin_ctz(bits); }

// Stores a 16-byte block less the bytes set in `drop` (16 bits), 16
// bytes at `put`; returns where what it kept ends.  Most blocks of a list
// drop one byte or two: the bytes after the first drop come from the block
// moved down one byte, those after the second from it moved down two, by
// two blends.  A missing drop is put past the block (16 for the first, 17
// for the second), where its blend takes nothing.  Rarer blocks go a
// group at a time.
inline char* compress_block_by_blends(__m128i block, unsigned drop, char* put) {
  const unsigned rest = drop & (drop - 1);
  if ((rest & (rest - 1)) != 0) [[unlikely]] {
    put = detail::compress_group(group_of(block), drop & 0xff, put);
    return detail::compress_group(group_of(_mm_srli_si128(block, 8)), drop >> 8,
                                  put);
  }
  const int first = lowest_set(drop | 0x10000);
  const int second = lowest_set(rest | 0x20000);
  __m128i packed = blend(block, _mm_srli_si128(block, 1), ones16_from(first));
  packed = blend(packed, _mm_srli_si128(block, 2), ones16_from(second - 1));
  detail::store16(put, packed);
  return put + 16 - static_cast<unsigned>(drop != 0) -
         static_cast<unsigned>(rest != 0);
}

struct Sse2 : detail::Sse2Blocks {
  static constexpr bool classify_ahead(LineEnd /*line_end*/) {
    return detail::kX86ClassifyAhead;
  }

  // One run of byte values and one lone value (see word_space.h).
  static Lanes whitespace(const Bytes& v) {
    const __m128i run_first = _mm_set1_epi8(kWordSpaceShape.run_first);
    const __m128i run_span = _mm_set1_epi8(static_cast<char>(
        kWordSpaceShape.run_last - kWordSpaceShape.run_first));
    const __m128i lone = _mm_set1_epi8(kWordSpaceShape.lone);
    Lanes lanes;
    for (std::size_t b = 0; b < 4; ++b) {
      const __m128i from_run = _mm_sub_epi8(v.block[b], run_first);
      lanes.block[b] = _mm_or_si128(
          _mm_cmpeq_epi8(_mm_min_epu8(from_run, run_span), from_run),
          _mm_cmpeq_epi8(v.block[b], lone));
    }
    return lanes;
  }

  static char* compress(const Bytes& v, detail::StepMask drop, char* put) {
    for (std::size_t b = 0; b < 4; ++b) {
      put = compress_block_by_blends(v.block[b], block_bits(drop, b), put);
    }
    return put;
  }

  template <std::size_t g>
  static char* expand_group(const Bytes& v, unsigned pattern, char* put) {
    return detail::expand_group_swar(group_of(group<g>(v)), pattern, put);
  }
};

}  // namespace

extern const Kernel sse2_kernel = detail::kernel_of<Sse2, LineEnd::lf>("sse2");
extern const Kernel sse2_crlf_kernel =
    detail::kernel_of<Sse2, LineEnd::crlf>("sse2_crlf");

}  // namespace amici
