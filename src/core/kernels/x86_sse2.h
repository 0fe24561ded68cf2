// What the x86 kernels share at the SSE2 level: the Ctrl-Z search, their
// tables' entries, and the step of 16-byte blocks that the SSE2 and SSSE3
// kernels classify alike.  Each kernel includes this into its own source,
// compiled with its own flags; internal linkage keeps the linker from
// handing one kernel's copy to another.
#ifndef AMICI_CORE_KERNELS_X86_SSE2_H
#define AMICI_CORE_KERNELS_X86_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"
#include "core/kernels/step_driver.h"
#include "core/kernels/x86.h"

namespace amici::detail {
namespace {

inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// How many bytes of data[0, size) come before the first Ctrl-Z: 64 bytes
// a step while there is none, then 16 at a time.  Not the C library's
// memchr, which need not be vectorized (Wine's is not).
AMICI_REALIGN_STACK inline std::size_t find_text_end(const char* data,
                                                     std::size_t size) {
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

// The Kernel::squeeze of instruction set `Isa` (see step_driver.h).
template <class Isa>
AMICI_REALIGN_STACK std::size_t drive_x86(const char* in, std::size_t n,
                                          char* out, bool* in_word) {
  return drive_steps<Isa>(in, n, out, in_word);
}

// The tables of an x86 kernel pair, each from the instruction set of its
// line end (see step_driver.h).
template <class Lf>
constexpr Kernel x86_lf_kernel(const char* name) {
  static_assert(Lf::kLineEnd == LineEnd::lf);
  return {.name = name,
          .line_end = LineEnd::lf,
          .squeeze = drive_x86<Lf>,
          .squeeze_text = nullptr};
}

template <class Crlf>
constexpr Kernel x86_text_kernel(const char* name) {
  static_assert(Crlf::kLineEnd == LineEnd::crlf);
  return {.name = name,
          .line_end = LineEnd::crlf,
          .squeeze = drive_x86<Crlf>,
          .squeeze_text = squeeze_text_apart<drive_x86<Crlf>, find_text_end>};
}

// A step of 16-byte blocks, as wide as the processor's word, for the
// driver; `Lanes` classifies a block:
//   Lanes::whitespace(v)       0xff where a byte of v is whitespace
//   Lanes::after(space, last)  space moved up a byte, last's top byte in
// The kernel adds compress and expand.
template <LineEnd kLineEndOfKernel, class Lanes>
struct Blocks16 {
  static constexpr LineEnd kLineEnd = kLineEndOfKernel;
  static constexpr std::size_t kStep = kX86Step;
  static constexpr std::size_t kBlocks = kStep / 16;
  static constexpr bool kClassifyAhead = false;
  static constexpr bool kStoreWholeSteps = true;

  struct State {
    // The last step's whitespace; before the first, all set unless that
    // was a word byte, so that leading whitespace vanishes.
    X86Mask last;
    __m128i last_space;  // for CR LF, the last block's whitespace
  };
  struct Step {
    __m128i lines[kBlocks];
    X86Mask drop;
    X86Mask insert;
    X86Mask spaces;
    X86Mask before;  // the last step's whitespace
  };

  static State start(bool in_word) {
    return {in_word ? 0 : ~X86Mask{0}, _mm_setzero_si128()};
  }

  static Step classify(const char* at, State* state) {
    Step step;
    step.spaces = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m128i v = load16(at + 16 * b);
      const __m128i space = Lanes::whitespace(v);
      step.spaces |= static_cast<X86Mask>(
                         static_cast<std::uint32_t>(_mm_movemask_epi8(space)))
                     << (16 * b);
      __m128i ends = _mm_set1_epi8('\n');
      if constexpr (kLineEnd == LineEnd::crlf) {
        // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
        const __m128i after_space = Lanes::after(space, state->last_space);
        state->last_space = space;
        ends = _mm_xor_si128(_mm_set1_epi8('\r'),
                             _mm_and_si128(after_space, _mm_set1_epi8(7)));
      }
      // SSE4.1's pblendvb is not to be had here.
      step.lines[b] =
          _mm_or_si128(_mm_andnot_si128(space, v), _mm_and_si128(space, ends));
    }
    step.before = state->last;
    const X86Mask after_space =
        (step.spaces << 1) | (step.before >> (kStep - 1));
    step.drop = step.spaces & after_space;
    step.insert = 0;
    if constexpr (kLineEnd == LineEnd::crlf) {
      const X86Mask after_two =
          (step.spaces << 2) | (step.before >> (kStep - 2));
      step.drop &= after_two;
      step.insert = ~step.spaces & after_space & ~after_two;
    }
    state->last = step.spaces;
    return step;
  }

  static bool whole(const Step& step) { return (step.drop | step.insert) == 0; }

  static void store(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16 * b), step.lines[b]);
    }
  }

  static Before tail(const State& state) {
    return {(state.last >> (kStep - 1)) != 0,
            ((state.last >> (kStep - 2)) & 1) != 0};
  }

  // Block `b`'s bits of a step's mask.
  static unsigned block_bits(X86Mask mask, std::size_t b) {
    return static_cast<unsigned>(mask >> (16 * b)) & 0xffff;
  }
};

}  // namespace
}  // namespace amici::detail

#endif
