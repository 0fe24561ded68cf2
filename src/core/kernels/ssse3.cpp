// The SSSE3 kernels: 16-byte registers, for processors without AVX2.  A
// step that drops or inserts bytes is compressed (and for CR LF expanded)
// 8 bytes at a time through pshufb.
#include <tmmintrin.h>

#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/step_driver.h"
#include "core/kernels/x86.h"
#include "core/kernels/x86_pshufb.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

using detail::X86Mask;
constexpr unsigned kStep = detail::kX86Step;
constexpr unsigned kBlocks = kStep / 16;

// A block's bytes with each whitespace byte (set in `space`) made its
// line-end byte; for CR LF `last_space` is the block before's whitespace,
// and becomes this one's.
template <LineEnd kLineEnd>
inline __m128i block_lines(__m128i v, __m128i space, __m128i* last_space) {
  __m128i ends = _mm_set1_epi8('\n');
  if constexpr (kLineEnd == LineEnd::crlf) {
    // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
    const __m128i after_space = _mm_alignr_epi8(space, *last_space, 15);
    *last_space = space;
    ends = _mm_xor_si128(_mm_set1_epi8('\r'),
                         _mm_and_si128(after_space, _mm_set1_epi8(7)));
  }
  // SSE4.1's pblendvb is not to be had here.
  return _mm_or_si128(_mm_andnot_si128(space, v), _mm_and_si128(space, ends));
}

template <LineEnd kLineEndOfKernel>
struct Ssse3Isa {
  static constexpr LineEnd kLineEnd = kLineEndOfKernel;
  static constexpr std::size_t kStep = ::amici::kStep;
  static constexpr bool kClassifyAhead = false;
  static constexpr bool kStoreWholeSteps = true;

  struct State {
    // The last step's whitespace; before the first step, all set unless
    // that was a word byte, so that leading whitespace vanishes.
    X86Mask last;
    // For CR LF, the last block's whitespace.
    __m128i last_space;
  };
  struct Step {
    __m128i lines[kBlocks];
    X86Mask drop;
    X86Mask insert;
    __m128i control_z;
  };

  static State start(bool in_word) {
    return {in_word ? 0 : ~X86Mask{0}, _mm_setzero_si128()};
  }

  static Step classify(const char* at, State* state) {
    const __m128i table = detail::whitespace_table();
    Step step;
    X86Mask spaces = 0;
    step.control_z = _mm_setzero_si128();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m128i v = detail::load16(at + 16 * b);
      const __m128i space = _mm_cmpeq_epi8(_mm_shuffle_epi8(table, v), v);
      step.control_z = _mm_or_si128(
          step.control_z, _mm_cmpeq_epi8(v, _mm_set1_epi8(kControlZ)));
      spaces |= static_cast<X86Mask>(
                    static_cast<std::uint32_t>(_mm_movemask_epi8(space)))
                << (16 * b);
      step.lines[b] = block_lines<kLineEnd>(v, space, &state->last_space);
    }
    const X86Mask last = state->last;
    const X86Mask after_space = (spaces << 1) | (last >> (kStep - 1));
    step.drop = spaces & after_space;
    step.insert = 0;
    if constexpr (kLineEnd == LineEnd::crlf) {
      const X86Mask after_two = (spaces << 2) | (last >> (kStep - 2));
      step.drop &= after_two;
      step.insert = ~spaces & after_space & ~after_two;
    }
    state->last = spaces;
    return step;
  }

  static bool holds_control_z(const Step& step) {
    return _mm_movemask_epi8(step.control_z) != 0;
  }

  static bool whole(const Step& step) { return (step.drop | step.insert) == 0; }

  static void store(const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16 * b),
                       step.lines[b]);
    }
  }

  static char* compress(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      put += detail::compress_block(step.lines[b], block_bits(step.drop, b),
                                    put, 0);
    }
    return put;
  }

  static char* expand(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const unsigned insert = block_bits(step.insert, b);
      if (step.drop == 0) {
        put += detail::expand_block(step.lines[b], insert, put, 0);
      } else {
        put += detail::compress_expand_block(
            step.lines[b], block_bits(step.drop, b), insert, put, 0);
      }
    }
    return put;
  }

  static detail::Before tail(const State& state) {
    return {(state.last >> (kStep - 1)) != 0,
            ((state.last >> (kStep - 2)) & 1) != 0};
  }

 private:
  static unsigned block_bits(X86Mask mask, std::size_t b) {
    return static_cast<unsigned>(mask >> (16 * b)) & 0xffff;
  }
};

template <LineEnd kLineEnd, bool kFindControlZ>
AMICI_REALIGN_STACK std::size_t squeeze_ssse3(const char* in, std::size_t n,
                                              char* out, bool* in_word,
                                              bool* found) {
  return detail::drive_steps<Ssse3Isa<kLineEnd>, kFindControlZ>(in, n, out,
                                                                in_word, found);
}

}  // namespace

const Kernel ssse3_kernel = {
    "ssse3", detail::squeeze_only<squeeze_ssse3<LineEnd::lf, false>>,
    LineEnd::lf, detail::text_end_search, nullptr};
const Kernel ssse3_crlf_kernel = {
    "ssse3_crlf", detail::squeeze_only<squeeze_ssse3<LineEnd::crlf, false>>,
    LineEnd::crlf, detail::text_end_search,
    detail::squeeze_text_in_pass<squeeze_ssse3<LineEnd::crlf, true>,
                                 squeeze_ssse3<LineEnd::crlf, false>>};

}  // namespace amici
