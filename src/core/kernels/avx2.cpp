// The AVX2 kernels: 64-byte steps of two 32-byte blocks.
//
// For LF a byte is dropped where whitespace follows whitespace; in a list
// of names most blocks drop one or two bytes.  A block is compressed in
// registers by blends with the block moved down one byte, two and three,
// whatever it drops: the step has no branch on what it drops, so that
// fresh data costs no mispredictions.  The CR LF step is the table-driven
// one of x86_pshufb.h, here with AVX2's classify.  docs/performance-history.md
// tells how each choice measured.
#include <immintrin.h>

#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/step_driver.h"
#include "core/kernels/x86.h"
#include "core/kernels/x86_pshufb.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

// Blocks that drop more than this go through the table in the x86-64 LF
// step: 0.2% of a list of names', 2% of the varied list's.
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
inline std::size_t lowest(BlockBits bits) {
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

// Compresses the 32-byte block at `in` through the pshufb table, 8 bytes
// at a time.  Out of line, and the block loaded again from the input,
// which no store has reached yet: that spares the loop a register.
__attribute__((noinline)) std::size_t compress_by_table(const char* in,
                                                        std::uint32_t drop,
                                                        char* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i table = _mm256_broadcastsi128_si256(detail::whitespace_table());
  const __m256i lines =
      _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), whitespace(v, table));
  const std::size_t kept = detail::pshufb_compress_block(
      _mm256_castsi256_si128(lines), drop & 0xffff, out, 0);
  return detail::pshufb_compress_block(_mm256_extracti128_si256(lines, 1),
                                       drop >> 16, out, kept);
}

// A step with a block that drops more than kBlends bytes, both blocks
// through the table.
__attribute__((noinline)) char* compress_step_by_table(const char* at,
                                                       std::uint32_t drop0,
                                                       std::uint32_t drop1,
                                                       char* put) {
  put += compress_by_table(at, drop0, put);
  return put + compress_by_table(at + 32, drop1, put);
}

// `packed` with the bytes from the kShift-th drop, at `q`, on taken from
// the block `lines` (upper half `high`) moved down kShift bytes.
template <int kShift>
inline __m256i blend_from(__m256i packed, __m256i lines, __m256i high,
                          std::size_t q) {
  return _mm256_blendv_epi8(packed, _mm256_alignr_epi8(high, lines, kShift),
                            ones32_from<kShift - 1>(q));
}

// A block that drops at most kBlends bytes, closed up: the bytes after the
// first drop come from the block moved down one byte, those after the
// second from it moved down two, and so on.  A blend past the last drop
// takes nothing, or bytes past what the block keeps.
inline __m256i compress_by_blends(__m256i lines, BlockBits drop) {
  const BlockBits rest = without_lowest(drop);
  const __m256i high = _mm256_permute2x128_si256(lines, lines, 0x81);
  __m256i packed = blend_from<1>(lines, lines, high, lowest(drop));
  packed = blend_from<2>(packed, lines, high, lowest(rest));
  static_assert(kBlends == 3);
  return blend_from<3>(packed, lines, high, lowest(without_lowest(rest)));
}

// The top bits of a block's 32 bytes.
inline std::uint32_t bits_of(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

struct Avx2Lf {
  static constexpr LineEnd kLineEnd = LineEnd::lf;
  static constexpr std::size_t kStep = 64;
  // In a list of names a step that drops nothing is one in eight, too few
  // to branch on.
  static constexpr bool kClassifyAhead = detail::kX86ClassifyAhead;
  static constexpr bool kStoreWholeSteps = false;

  // The last block's whitespace, from which the next block's drops come
  // without a scalar carry; before the first step, all set unless that
  // was a word byte, so that leading whitespace vanishes.
  struct State {
    __m256i last_space;
  };
  struct Step {
    __m256i lines[2];
    BlockBits drop[2];
  };

  static State start(bool in_word) {
    return {in_word ? _mm256_setzero_si256()
                    : _mm256_set1_epi8(static_cast<char>(0xff))};
  }

  static Step classify(const char* at, State* state) {
    const __m256i table =
        _mm256_broadcastsi128_si256(detail::whitespace_table());
    Step step{};
    for (std::size_t b = 0; b < 2; ++b) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * b));
      const __m256i space = whitespace(v, table);
      // Whitespace after whitespace: the whitespace and it moved up a
      // byte, the block before's top byte coming in.
      const __m256i carried =
          _mm256_permute2x128_si256(state->last_space, space, 0x21);
      step.drop[b] = bits_of(
          _mm256_and_si256(space, _mm256_alignr_epi8(space, carried, 15)));
      state->last_space = space;
      step.lines[b] = _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), space);
    }
    return step;
  }

  static char* compress(const char* at, const Step& step, char* put) {
    const std::size_t dropped0 = count(step.drop[0]);
    const std::size_t dropped1 = count(step.drop[1]);
    // One branch a step, and one that a list almost never takes.  With
    // kBlends = 3, either count is above it exactly when their or is.
    static_assert(kBlends == 3);
    if ((dropped0 | dropped1) > kBlends) [[unlikely]] {
      return compress_step_by_table(
          at, static_cast<std::uint32_t>(step.drop[0]),
          static_cast<std::uint32_t>(step.drop[1]), put);
    }
    // Both stores' places from `put` less what the blocks before dropped,
    // so that a step takes two subtractions.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put),
                        compress_by_blends(step.lines[0], step.drop[0]));
    put -= dropped0;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32),
                        compress_by_blends(step.lines[1], step.drop[1]));
    return put + 64 - dropped1;
  }

  static detail::Before tail(const State& state) {
    const std::uint32_t last = bits_of(state.last_space);
    return {(last >> 31) != 0, ((last >> 30) & 1) != 0};
  }
};

// The CR LF step's loads.
struct Avx2Loads {
  static std::uint32_t whitespace(const char* at) {
    const __m256i table =
        _mm256_broadcastsi128_si256(detail::whitespace_table());
    return bits_of(::amici::whitespace(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), table));
  }
  static void copy(const char* at, char* put) {
    const __m256i low =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), high);
  }
};

}  // namespace

extern const Kernel avx2_kernel = detail::x86_lf_kernel<Avx2Lf>("avx2");
extern const Kernel avx2_crlf_kernel =
    detail::x86_text_kernel<detail::CrlfGroupSteps<Avx2Loads>>("avx2_crlf");

}  // namespace amici
