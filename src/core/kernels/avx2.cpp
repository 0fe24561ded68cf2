// The AVX2 kernels: 64-byte steps of two 32-byte blocks.
//
// For LF a byte is dropped where whitespace follows whitespace; in a list
// of names most blocks drop one or two bytes.  A block is compressed in
// registers by blends with the block moved down one byte, two and three,
// whatever it drops: the step has no branch on what it drops, so that
// fresh data costs no mispredictions.  A CR LF group goes through the
// table of crlf_groups.h by pshufb.  docs/performance-history.md tells how
// each choice measured.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/stage.h"
#include "core/kernels/x86_pshufb.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

// Blocks that drop more than this go through the table in the LF
// compress: 0.2% of a list of names', 2% of the varied list's.
constexpr unsigned kBlends = 3;

// All 0xff where the byte is whitespace (see word_space.h); pshufb gives 0
// for the bytes 0x80..0xff, which equal no entry.
inline __m256i whitespace(__m256i v, __m256i table) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// A block's drop bits in a general register, for the blends' positions.
using BlockBits = std::size_t;
// What tzcnt gives for no bit set: 64 on x86-64, 32 on i686.
constexpr std::size_t kNoBit = 8 * sizeof(BlockBits);

// The lowest set bit's position, kNoBit for none.  tzcnt written out: g++
// puts a dependency-breaking xor before each one.
inline std::size_t lowest_or_none(BlockBits bits) {
  std::size_t position = 0;
  asm("tzcnt {%1, %0|%0, %1}" : "=r"(position) : "r"(bits));
  return position;
}
inline BlockBits without_lowest(BlockBits bits) { return bits & (bits - 1); }
// popcnt written out too, for the same xor.
inline std::size_t count(BlockBits bits) {
  std::size_t set = 0;
  asm("popcnt {%1, %0|%0, %1}" : "=r"(set) : "r"(bits));
  return set;
}

// The blends' masks: kOnesAt bytes of 0, then 0xff up to byte 127, then 0
// again.  The 32 bytes from kOnes32 + (q ^ kOnesAt) are 0xff from byte q
// on for q < 32, and none for q = kNoBit: kOnesAt's low five bits are set,
// so q ^ kOnesAt is kOnesAt - q, one instruction, and kNoBit ^ kOnesAt is
// 127.
constexpr std::size_t kOnesAt = 127 - kNoBit;
static_assert((kOnesAt & 31) == 31 && (kNoBit ^ kOnesAt) == 127);
struct Ones32Table {
  alignas(64) std::uint8_t bytes[127 + 32 + 3];
};
constexpr Ones32Table make_ones32_table() {
  Ones32Table table{};
  for (std::size_t k = kOnesAt; k < 127; ++k) table.bytes[k] = 0xff;
  return table;
}
constexpr Ones32Table kOnes32 = make_ones32_table();

// 0xff in the bytes from `q` - kBack on, for q from kBack to 31, none for
// q = kNoBit (kBack 0..2: the blend after kBack drops, whose bytes have
// moved down kBack).  The empty asm keeps g++ from folding the load into
// a compare with a zero register that it sets up again in every block.
template <std::size_t kBack = 0>
inline __m256i ones32_from(std::size_t q) {
  __m256i mask = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(kOnes32.bytes + (q ^ kOnesAt) + kBack));
  asm("" : "+x"(mask));
  return mask;
}

// Compresses a 32-byte block through the pshufb table, 8 bytes at a
// time, for a block that drops more than kBlends bytes.  Out of line, to
// spare the step's registers.
__attribute__((noinline)) char* compress_by_table(__m256i block,
                                                  std::uint32_t drop,
                                                  char* put) {
  put = detail::compress_block_by_pshufb(_mm256_castsi256_si128(block),
                                         drop & 0xffff, put);
  return detail::compress_block_by_pshufb(_mm256_extracti128_si256(block, 1),
                                          drop >> 16, put);
}

// `packed` with the bytes from the kShift-th drop, at `q`, on taken from
// `block` (upper half `high`) moved down kShift bytes.
template <int kShift>
inline __m256i blend_from(__m256i packed, __m256i block, __m256i high,
                          std::size_t q) {
  return _mm256_blendv_epi8(packed, _mm256_alignr_epi8(high, block, kShift),
                            ones32_from<kShift - 1>(q));
}

// A block that drops at most kBlends bytes, closed up: the bytes after the
// first drop come from the block moved down one byte, those after the
// second from it moved down two, and so on.  A blend past the last drop
// takes nothing, or bytes past what the block keeps.
inline __m256i closed_up_by_blends(__m256i block, BlockBits drop) {
  const BlockBits rest = without_lowest(drop);
  const __m256i high = _mm256_permute2x128_si256(block, block, 0x81);
  __m256i packed = blend_from<1>(block, block, high, lowest_or_none(drop));
  packed = blend_from<2>(packed, block, high, lowest_or_none(rest));
  static_assert(kBlends == 3);
  return blend_from<3>(packed, block, high,
                       lowest_or_none(without_lowest(rest)));
}

// The top bits of a block's 32 bytes.
inline std::uint32_t bits_of(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

struct Avx2 {
  // i686's 8 registers hold two CR LF steps, which keep only their bytes
  // and masks, but not two LF steps and the blends' masks: ahead, i686's
  // avx2_crlf measured 5-15% faster and its avx2 LF 15% slower.
  static constexpr bool classify_ahead(LineEnd line_end) {
    return detail::kX86ClassifyAhead || line_end == LineEnd::crlf;
  }

  // A step, or a mask over one, as two 32-byte blocks.
  struct Bytes {
    __m256i block[2];
  };
  using Lanes = Bytes;

  static Bytes load(const char* at) {
    return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32))}};
  }

  static void store(char* put, const Bytes& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), v.block[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), v.block[1]);
  }

  static Lanes whitespace(const Bytes& v) {
    const __m256i table =
        _mm256_broadcastsi128_si256(detail::whitespace_table());
    return {{::amici::whitespace(v.block[0], table),
             ::amici::whitespace(v.block[1], table)}};
  }

  static detail::StepMask bits(const Lanes& lanes) {
    return detail::StepMask{bits_of(lanes.block[0])} |
           detail::StepMask{bits_of(lanes.block[1])} << 32;
  }

  static bool holds(const Bytes& v, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(v.block[0], wanted),
                                        _mm256_cmpeq_epi8(v.block[1], wanted));
    return _mm256_testz_si256(any, any) == 0;
  }

  static Bytes select(const Lanes& lanes, const Bytes& v, char c) {
    const __m256i fill = _mm256_set1_epi8(c);
    return {{_mm256_blendv_epi8(v.block[0], fill, lanes.block[0]),
             _mm256_blendv_epi8(v.block[1], fill, lanes.block[1])}};
  }

  // Each block by blends, whatever it drops, unless it drops more than
  // kBlends: then no branch hangs on what a list's blocks drop.
  static char* compress(const Bytes& v, detail::StepMask drop, char* put) {
    const auto drop0 = static_cast<BlockBits>(drop & 0xffffffff);
    const auto drop1 = static_cast<BlockBits>(drop >> 32);
    const std::size_t dropped0 = count(drop0);
    const std::size_t dropped1 = count(drop1);
    // One branch a step, and one that a list almost never takes.  With
    // kBlends = 3, either count is above it exactly when their or is.
    static_assert(kBlends == 3);
    if ((dropped0 | dropped1) > kBlends) [[unlikely]] {
      put =
          compress_by_table(v.block[0], static_cast<std::uint32_t>(drop0), put);
      return compress_by_table(v.block[1], static_cast<std::uint32_t>(drop1),
                               put);
    }
    // Both stores' places from `put` less what the blocks before dropped,
    // so that a step takes two subtractions.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put),
                        closed_up_by_blends(v.block[0], drop0));
    put -= dropped0;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32),
                        closed_up_by_blends(v.block[1], drop1));
    return put + 64 - dropped1;
  }

  template <std::size_t g>
  static char* expand_group(const Bytes& v, unsigned pattern, char* put) {
    const __m256i block = v.block[g / 4];
    const __m128i half = g % 4 < 2 ? _mm256_castsi256_si128(block)
                                   : _mm256_extracti128_si256(block, 1);
    return detail::expand_group_by_pshufb<g % 2 == 1>(half, pattern, put);
  }
};

}  // namespace

extern const Kernel avx2_kernel = detail::kernel_of<Avx2, LineEnd::lf>("avx2");
extern const Kernel avx2_crlf_kernel =
    detail::kernel_of<Avx2, LineEnd::crlf>("avx2_crlf");

}  // namespace amici
