// The SSE2 kernels, for x86 processors without SSSE3's pshufb: classified
// 16 bytes at a time; for LF compressed a block at a time by blends, for
// CR LF compressed and expanded a machine word at a time.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"
#include "core/kernels/word_space.h"
#include "core/kernels/x86.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

using detail::kWordSpaceShape;
using Mask = detail::X86Mask;
using Word = detail::X86Mask;  // a group of bytes, low byte first
constexpr unsigned kStep = detail::kX86Step;
constexpr unsigned kGroupBytes = sizeof(Word);
constexpr unsigned kGroupBits = (1u << kGroupBytes) - 1;

// The group with the byte at `at` taken out and the bytes above moved
// down.
inline Word without_byte(Word group, unsigned at) {
  const Word below = (Word{1} << (8 * at)) - 1;
  return (group & below) | ((group >> 8) & ~below);
}

inline unsigned lowest(unsigned bits) {
  return static_cast<unsigned>(__builtin_ctz(bits));
}

// Stores the group less the bytes set in `drop` (kGroupBytes stored);
// returns the bytes kept.  Each drop takes one pass.
inline std::size_t compress_word(Word group, unsigned drop, char* out) {
  std::size_t kept = kGroupBytes;
  while (drop != 0) {
    group = without_byte(group, lowest(drop));
    drop = (drop & (drop - 1)) >> 1;
    --kept;
  }
  std::memcpy(out, &group, sizeof group);
  return kept;
}

// Stores the group with a '\n' in front of each byte set in `insert`;
// returns the bytes kept.  Each store writes all the bytes left, and the
// next overwrites those from the '\n' on, so up to kGroupBytes - 1 bytes
// past the output are stored, inside the CR LF room.
inline std::size_t expand_word(Word group, unsigned insert, char* out) {
  std::size_t kept = 0;
  std::size_t left = kGroupBytes;
  while (insert != 0) {
    const unsigned at = lowest(insert);
    std::memcpy(out + kept, &group, sizeof group);
    out[kept + at] = '\n';
    kept += at + 1;
    left -= at;
    group >>= 8 * at;
    insert = (insert >> at) & ~1u;
  }
  std::memcpy(out + kept, &group, sizeof group);
  return kept + left;
}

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

// 0xff in byte p alone, for p from -16 to 31.
inline __m128i ones16_at(int p) {
  return _mm_andnot_si128(ones16_from(p + 1), ones16_from(p));
}

inline __m128i blend(__m128i a, __m128i b, __m128i take_b) {
  return _mm_or_si128(_mm_andnot_si128(take_b, a), _mm_and_si128(take_b, b));
}

// Compresses a 16-byte block less the bytes set in `drop` (16 bits),
// stored at `put` (16 bytes); returns where it ends.  Most blocks of a
// list drop one byte or two: the bytes after the first drop come from
// the block moved down one byte, those after the second from it moved
// down two, by two blends.  A missing drop is found past the block (16
// for the first, 17 for the second), where its blend takes nothing.
// Rarer blocks go a word at a time.
inline char* compress_block_by_blends(__m128i lines, unsigned drop, char* put) {
  const unsigned rest = drop & (drop - 1);
  if ((rest & (rest - 1)) != 0) [[unlikely]] {
    Word groups[16 / kGroupBytes];
    std::memcpy(groups, &lines, sizeof groups);
    for (std::size_t g = 0; g < 16 / kGroupBytes; ++g) {
      put += compress_word(groups[g], (drop >> (kGroupBytes * g)) & kGroupBits,
                           put);
    }
    return put;
  }
  const auto first = static_cast<int>(lowest(drop | 0x10000));
  const auto second = static_cast<int>(lowest(rest | 0x20000));
  __m128i packed = blend(lines, _mm_srli_si128(lines, 1), ones16_from(first));
  packed = blend(packed, _mm_srli_si128(lines, 2), ones16_from(second - 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(put), packed);
  return put + 16 - static_cast<unsigned>(drop != 0) -
         static_cast<unsigned>(rest != 0);
}

// Expands a 16-byte block with a '\n' in front of the one or two bytes
// set in `insert`, stored at `put` (32 bytes); returns where it ends.  As
// compress_block_by_blends, but the bytes after each insert come from the block
// moved up; the bytes past 16 from the block moved down 15 or 14.
inline char* expand_block_by_blends(__m128i lines, unsigned insert, char* put) {
  const unsigned rest = insert & (insert - 1);
  const auto first = static_cast<int>(lowest(insert | 0x10000));
  const auto second = static_cast<int>(lowest(rest | 0x10000));
  const __m128i newline = _mm_set1_epi8('\n');
  __m128i low = blend(lines, _mm_slli_si128(lines, 1), ones16_from(first));
  low = blend(low, _mm_slli_si128(lines, 2), ones16_from(second + 1));
  low = blend(low, newline,
              _mm_or_si128(ones16_at(first), ones16_at(second + 1)));
  const bool two = rest != 0;
  __m128i high = blend(_mm_srli_si128(lines, 15), _mm_srli_si128(lines, 14),
                       ones16_from(two ? 0 : 16));
  high = blend(high, newline, ones16_at(second - 15));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(put), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16), high);
  return put + 17 + static_cast<unsigned>(two);
}

// Whitespace by compares: one run of byte values and one lone value (see
// word_space.h).
struct CompareLanes {
  static __m128i whitespace(__m128i v) {
    const __m128i from_run =
        _mm_sub_epi8(v, _mm_set1_epi8(kWordSpaceShape.run_first));
    const __m128i run_span = _mm_set1_epi8(static_cast<char>(
        kWordSpaceShape.run_last - kWordSpaceShape.run_first));
    return _mm_or_si128(
        _mm_cmpeq_epi8(_mm_min_epu8(from_run, run_span), from_run),
        _mm_cmpeq_epi8(v, _mm_set1_epi8(kWordSpaceShape.lone)));
  }
  static __m128i after(__m128i space, __m128i last) {
    return _mm_or_si128(_mm_slli_si128(space, 1), _mm_srli_si128(last, 15));
  }
};

template <LineEnd kLineEnd>
struct Sse2Isa : detail::Blocks16<kLineEnd, CompareLanes> {
  using Base = detail::Blocks16<kLineEnd, CompareLanes>;
  using Step = typename Base::Step;

  static char* compress(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < Base::kBlocks; ++b) {
      put = compress_block_by_blends(step.lines[b],
                                     Base::block_bits(step.drop, b), put);
    }
    return put;
  }

  // A block that inserts one '\n' or two, and drops nothing, is expanded
  // by blends; any other goes a group at a time, and a group that both
  // drops and inserts, which takes a run of three whitespace bytes beside
  // a lone one, a byte at a time.
  static char* expand(const char* at, const Step& step, char* put) {
    for (std::size_t b = 0; b < Base::kBlocks; ++b) {
      const unsigned drop = Base::block_bits(step.drop, b);
      const unsigned insert = Base::block_bits(step.insert, b);
      const unsigned rest = insert & (insert - 1);
      if (drop == 0 && (rest & (rest - 1)) == 0) {
        if (insert == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(put), step.lines[b]);
          put += 16;
        } else {
          put = expand_block_by_blends(step.lines[b], insert, put);
        }
        continue;
      }
      put = expand_words(at, step, b, put);
    }
    return put;
  }

 private:
  // Block `b` of the step a group at a time.
  static char* expand_words(const char* at, const Step& step, std::size_t b,
                            char* put) {
    constexpr std::size_t kPerBlock = 16 / kGroupBytes;
    Word groups[kPerBlock];
    std::memcpy(groups, &step.lines[b], sizeof groups);
    // Whitespace byte by byte, from the two bytes before the step on.
    const auto spaces = static_cast<std::uint64_t>(step.spaces) << 2 |
                        static_cast<std::uint64_t>(step.before >> (kStep - 2));
    for (std::size_t g = kPerBlock * b; g < kPerBlock * (b + 1); ++g) {
      const unsigned drop = group_bits(step.drop, g);
      const unsigned insert = group_bits(step.insert, g);
      const Word group = groups[g - kPerBlock * b];
      if (insert == 0) {
        put += compress_word(group, drop, put);
      } else if (drop == 0) {
        put += expand_word(group, insert, put);
      } else {
        detail::Before before = {((spaces >> (kGroupBytes * g + 1)) & 1) != 0,
                                 ((spaces >> (kGroupBytes * g)) & 1) != 0};
        put += detail::squeeze_bytes<LineEnd::crlf>(at + kGroupBytes * g,
                                                    kGroupBytes, put, &before);
      }
    }
    return put;
  }

  static unsigned group_bits(Mask mask, std::size_t g) {
    return static_cast<unsigned>(mask >> (kGroupBytes * g)) & kGroupBits;
  }
};

}  // namespace

extern const Kernel sse2_kernel =
    detail::x86_lf_kernel<Sse2Isa<LineEnd::lf>>("sse2");
extern const Kernel sse2_crlf_kernel =
    detail::x86_text_kernel<Sse2Isa<LineEnd::crlf>>("sse2_crlf");

}  // namespace amici
