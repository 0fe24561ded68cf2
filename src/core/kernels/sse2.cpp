// The SSE2 kernels, for x86 processors without SSSE3's pshufb: classified
// 16 bytes at a time; for LF compressed a block at a time by blends, for
// CR LF compressed and expanded a machine word at a time.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "core/kernels/kernel.h"
#include "core/kernels/step_driver.h"
#include "core/kernels/word_space.h"
#include "core/kernels/x86.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

using detail::kWordSpaceShape;
using Mask = detail::X86Mask;
using Word = detail::X86Mask;  // a group of bytes, low byte first
constexpr unsigned kStep = detail::kX86Step;
constexpr unsigned kBlocks = kStep / 16;
constexpr unsigned kGroupBytes = sizeof(Word);
constexpr unsigned kGroups = kStep / kGroupBytes;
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
inline std::size_t compress_group(Word group, unsigned drop, char* out) {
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
inline std::size_t expand_group(Word group, unsigned insert, char* out) {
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

// 16 bytes of 0, then 16 of 0xff: the 16 bytes from kFrom + 16 - q are
// 0xff from byte q on.
struct FromTable {
  alignas(16) std::uint8_t bytes[32];
};
constexpr FromTable make_from_table() {
  FromTable table{};
  for (std::size_t k = 16; k < 32; ++k) table.bytes[k] = 0xff;
  return table;
}
constexpr FromTable kFrom = make_from_table();

inline __m128i from_table(unsigned index) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom.bytes + index));
}

inline __m128i blend(__m128i a, __m128i b, __m128i take_b) {
  return _mm_or_si128(_mm_andnot_si128(take_b, a), _mm_and_si128(take_b, b));
}

// Compresses a 16-byte block less the bytes set in `drop` (16 bits),
// stored at `put` (16 bytes); returns where it ends.  Most blocks of a
// list drop one byte or two: the bytes after the first drop come from
// the block moved down one byte, those after the second from it moved
// down two, by two blends.  The bits past the block (0x10000, 0x20000)
// make a missing drop take nothing.  Rarer blocks go a word at a time.
inline char* compress_block(__m128i lines, unsigned drop, char* put) {
  const unsigned rest = drop & (drop - 1);
  if ((rest & (rest - 1)) != 0) [[unlikely]] {
    Word groups[16 / kGroupBytes];
    std::memcpy(groups, &lines, sizeof groups);
    for (std::size_t g = 0; g < 16 / kGroupBytes; ++g) {
      put += compress_group(groups[g], (drop >> (kGroupBytes * g)) & kGroupBits,
                            put);
    }
    return put;
  }
  __m128i packed = blend(lines, _mm_srli_si128(lines, 1),
                         from_table(16 - lowest(drop | 0x10000)));
  packed = blend(packed, _mm_srli_si128(lines, 2),
                 from_table(17 - lowest(rest | 0x20000)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(put), packed);
  return put + 16 - static_cast<unsigned>(drop != 0) -
         static_cast<unsigned>(rest != 0);
}

template <LineEnd kLineEndOfKernel>
struct Sse2Isa {
  static constexpr LineEnd kLineEnd = kLineEndOfKernel;
  static constexpr std::size_t kStep = ::amici::kStep;
  static constexpr bool kClassifyAhead = false;
  static constexpr bool kStoreWholeSteps = true;

  struct State {
    // The last step's whitespace; before the first, all set unless that
    // was a word byte, so that leading whitespace vanishes.
    Mask last;
    __m128i last_space;  // for CR LF, the last block's whitespace
  };
  struct Step {
    __m128i lines[kBlocks];
    Mask drop;
    Mask insert;
    Mask spaces;
    Mask before;  // the last step's whitespace
    __m128i control_z;
  };

  static State start(bool in_word) {
    return {in_word ? 0 : ~Mask{0}, _mm_setzero_si128()};
  }

  static Step classify(const char* at, State* state) {
    const __m128i run_first = _mm_set1_epi8(kWordSpaceShape.run_first);
    const __m128i run_span = _mm_set1_epi8(static_cast<char>(
        kWordSpaceShape.run_last - kWordSpaceShape.run_first));
    const __m128i lone = _mm_set1_epi8(kWordSpaceShape.lone);
    Step step;
    step.spaces = 0;
    step.control_z = _mm_setzero_si128();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m128i v = detail::load16(at + 16 * b);
      const __m128i from_run = _mm_sub_epi8(v, run_first);
      const __m128i space = _mm_or_si128(
          _mm_cmpeq_epi8(_mm_min_epu8(from_run, run_span), from_run),
          _mm_cmpeq_epi8(v, lone));
      step.control_z = _mm_or_si128(
          step.control_z, _mm_cmpeq_epi8(v, _mm_set1_epi8(kControlZ)));
      step.spaces |= static_cast<Mask>(
                         static_cast<std::uint32_t>(_mm_movemask_epi8(space)))
                     << (16 * b);
      __m128i ends = _mm_set1_epi8('\n');
      if constexpr (kLineEnd == LineEnd::crlf) {
        // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
        const __m128i after_space = _mm_or_si128(
            _mm_slli_si128(space, 1), _mm_srli_si128(state->last_space, 15));
        state->last_space = space;
        ends = _mm_xor_si128(_mm_set1_epi8('\r'),
                             _mm_and_si128(after_space, _mm_set1_epi8(7)));
      }
      step.lines[b] =
          _mm_or_si128(_mm_andnot_si128(space, v), _mm_and_si128(space, ends));
    }
    step.before = state->last;
    const Mask after_space = (step.spaces << 1) | (step.before >> (kStep - 1));
    step.drop = step.spaces & after_space;
    step.insert = 0;
    if constexpr (kLineEnd == LineEnd::crlf) {
      const Mask after_two = (step.spaces << 2) | (step.before >> (kStep - 2));
      step.drop &= after_two;
      step.insert = ~step.spaces & after_space & ~after_two;
    }
    state->last = step.spaces;
    return step;
  }

  static bool holds_control_z(const Step& step) {
    return _mm_movemask_epi8(step.control_z) != 0;
  }

  static bool whole(const Step& step) { return (step.drop | step.insert) == 0; }

  static void store(const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16 * b), step.lines[b]);
    }
  }

  static char* compress(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      put = compress_block(
          step.lines[b], static_cast<unsigned>(step.drop >> (16 * b)) & 0xffff,
          put);
    }
    return put;
  }

  // A group that both drops and inserts, which takes a run of three
  // whitespace bytes beside a lone one, goes a byte at a time.
  static char* expand(const char* at, const Step& step, char* put) {
    Word groups[kGroups];
    std::memcpy(groups, step.lines, sizeof groups);
    // Whitespace byte by byte, from the two bytes before the step on.
    const auto spaces = static_cast<std::uint64_t>(step.spaces) << 2 |
                        static_cast<std::uint64_t>(step.before >> (kStep - 2));
    for (std::size_t g = 0; g < kGroups; ++g) {
      const unsigned drop = group_bits(step.drop, g);
      const unsigned insert = group_bits(step.insert, g);
      if (insert == 0) {
        put += compress_group(groups[g], drop, put);
      } else if (drop == 0) {
        put += expand_group(groups[g], insert, put);
      } else {
        detail::Before before = {((spaces >> (kGroupBytes * g + 1)) & 1) != 0,
                                 ((spaces >> (kGroupBytes * g)) & 1) != 0};
        put += detail::squeeze_bytes<LineEnd::crlf>(at + kGroupBytes * g,
                                                    kGroupBytes, put, &before);
      }
    }
    return put;
  }

  static detail::Before tail(const State& state) {
    return {(state.last >> (kStep - 1)) != 0,
            ((state.last >> (kStep - 2)) & 1) != 0};
  }

 private:
  static unsigned group_bits(Mask mask, std::size_t g) {
    return static_cast<unsigned>(mask >> (kGroupBytes * g)) & kGroupBits;
  }
};

template <LineEnd kLineEnd, bool kFindControlZ>
AMICI_REALIGN_STACK std::size_t squeeze_sse2(const char* in, std::size_t n,
                                             char* out, bool* in_word,
                                             bool* found) {
  return detail::drive_steps<Sse2Isa<kLineEnd>, kFindControlZ>(in, n, out,
                                                               in_word, found);
}

}  // namespace

extern const Kernel sse2_kernel =
    detail::lf_kernel<squeeze_sse2<LineEnd::lf, false>>("sse2");
extern const Kernel sse2_crlf_kernel =
    detail::text_kernel<squeeze_sse2<LineEnd::crlf, false>,
                        squeeze_sse2<LineEnd::crlf, true>>("sse2_crlf");

}  // namespace amici
