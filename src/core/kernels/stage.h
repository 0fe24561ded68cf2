// The one squeezing algorithm of every kernel, written over an instruction
// set's primitives (`Isa`).  A step is 64 bytes:
//
//   v       = load(at)
//   (text)  a Ctrl-Z in v ends the input here
//   lanes   = whitespace(v); spaces = bits(lanes)
//   fate    = the rule on spaces and the step before's (squeeze_rule.h)
//   a whole step (nothing dropped, nothing put in) is stored as it is,
//     its whitespace made '\n' for LF;
//   any other is compressed (LF) or expanded group by group (CR LF).
//   The bytes after the last whole step go a byte at a time (bytes.h).
//
// Whether a whole step takes the plain store is chosen a segment of steps
// at a time, by how many steps of the segment before were whole: a list
// where most steps drop a byte then runs without a branch on it, and one
// where few do, or a long word, skips the compress.  Nothing carries from
// one call to the next but *in_word.
//
// What `Isa` provides (adding-a-kernel.md has the contract in full):
//   Bytes                      a step's 64 bytes in registers
//   Lanes                      a mask over them, all ones where set
//   load(at), store(put, v)    64 bytes
//   whitespace(v)              the whitespace lanes
//   bits(lanes)                the lanes as a StepMask
//   holds(v, c)                whether any byte of v is c
//   select(lanes, v, c)        c where lanes are set, v elsewhere
//   compress(v, drop, put)     v less the bytes set in drop; 64 stored
//   expand_group<g>(v, pattern, put)
//                              group g (bytes 8g..8g+7) of v as CR LF
//                              output, by its 10-bit pattern (crlf_groups.h)
#ifndef AMICI_CORE_KERNELS_STAGE_H
#define AMICI_CORE_KERNELS_STAGE_H

#include <cstddef>
#include <utility>

#include "core/dcheck.h"
#include "core/kernels/bytes.h"
#include "core/kernels/crlf_groups.h"
#include "core/kernels/kernel.h"
#include "core/kernels/squeeze_rule.h"

// A 32-bit x86 caller need not keep the stack aligned for SSE spills, so
// the kernels' entry points realign it there.
#if defined(__i386__) && defined(__GNUC__)
#define AMICI_KERNEL_ENTRY __attribute__((force_align_arg_pointer))
#else
#define AMICI_KERNEL_ENTRY
#endif

namespace amici::detail {

// Steps a segment; the path for the next is chosen at its end.
inline constexpr std::size_t kSegmentSteps = 64;

// A segment takes the plain store of whole steps when at most one step in
// eight of the segment before was not whole: then the branch on it is
// nearly always right.  An LF step that is not whole drops a byte or more,
// so for LF the bytes dropped, read less kept, stand in for the steps and
// cost the step nothing.
constexpr bool store_whole_steps(std::size_t steps, std::size_t not_whole) {
  return 8 * not_whole <= steps;
}

template <class Isa, LineEnd kLineEnd, bool kText>
struct Stage {
  using Bytes = typename Isa::Bytes;

  // The CR LF output of a step: each group through its 10-bit pattern,
  // its whitespace and that of the two bytes before it.
  template <std::size_t... g>
  [[gnu::always_inline]] static char* expand(
      Bytes v, StepMask spaces, StepMask before, char* put,
      std::index_sequence<g...> /*groups*/) {
    ((put = Isa::template expand_group<g>(v, group_pattern<g>(spaces, before),
                                          put)),
     ...);
    return put;
  }

  // One step, v, stored at `put`; returns where its output ends.  *before
  // is the whitespace of the step before, then this one's; for CR LF,
  // *whole counts the whole steps.
  template <bool kStoreWhole>
  [[gnu::always_inline]] static char* squeeze_step(Bytes v, StepMask* before,
                                                   char* put,
                                                   std::size_t* whole) {
    const auto lanes = Isa::whitespace(v);
    const StepMask spaces = Isa::bits(lanes);
    const StepMask prior = *before;
    *before = spaces;
    const StepFate fate = fate_of<kLineEnd>(spaces, prior);
    const bool is_whole = kLineEnd == LineEnd::lf
                              ? fate.drop == 0
                              : (spaces | fate.insert) == 0;
    if constexpr (kLineEnd == LineEnd::crlf) {
      *whole += static_cast<std::size_t>(is_whole);
    }
    if constexpr (kLineEnd == LineEnd::lf) {
      const Bytes lines = Isa::select(lanes, v, '\n');
      if (kStoreWhole && is_whole) {
        Isa::store(put, lines);
        return put + kStep;
      }
      return Isa::compress(lines, fate.drop, put);
    } else {
      if (kStoreWhole && is_whole) {
        Isa::store(put, v);
        return put + kStep;
      }
      return expand(v, spaces, prior, put, std::make_index_sequence<8>());
    }
  }

  // The steps from `at` to `end`, or up to the first that holds a
  // Ctrl-Z; returns where it stopped.
  template <bool kStoreWhole>
  [[gnu::always_inline]] static const char* squeeze_steps(
      const char* at, const char* end, StepMask* before, char** put,
      std::size_t* whole) {
    char* to = *put;
    for (; at != end; at += kStep) {
      const Bytes v = Isa::load(at);
      if constexpr (kText) {
        if (Isa::holds(v, kControlZ)) [[unlikely]] break;
      }
      to = squeeze_step<kStoreWhole>(v, before, to, whole);
    }
    *put = to;
    return at;
  }

  // Squeezes in[0, n) into out, as Kernel::squeeze does, and for a text
  // file, as Kernel::squeeze_text does.
  [[gnu::always_inline]] static std::size_t squeeze(const char* in,
                                                    std::size_t n, char* out,
                                                    bool* in_word,
                                                    bool* ended) {
    StepMask before = *in_word ? 0 : ~StepMask{0};
    const char* at = in;
    const char* const steps_end = in + n / kStep * kStep;
    char* put = out;
    bool store_whole = true;
    while (at != steps_end) {
      const auto left = static_cast<std::size_t>(steps_end - at);
      const char* const segment_end =
          left > kSegmentSteps * kStep ? at + kSegmentSteps * kStep : steps_end;
      std::size_t whole = 0;
      char* const segment_put = put;
      const char* const stopped =
          store_whole
              ? squeeze_steps<true>(at, segment_end, &before, &put, &whole)
              : squeeze_steps<false>(at, segment_end, &before, &put, &whole);
      check_room(in, stopped, out, put);
      if (stopped != segment_end) {
        // The step at `stopped` holds the Ctrl-Z that ends the text.
        *ended = true;
        return finish(stopped, portable_text_before_end(stopped, kStep), out,
                      put, before, in_word);
      }
      const auto read = static_cast<std::size_t>(segment_end - at);
      const std::size_t not_whole =
          kLineEnd == LineEnd::lf
              ? read - static_cast<std::size_t>(put - segment_put)
              : read / kStep - whole;
      store_whole = store_whole_steps(read / kStep, not_whole);
      at = segment_end;
    }
    auto rest = static_cast<std::size_t>(in + n - steps_end);
    if constexpr (kText) {
      const std::size_t text = portable_text_before_end(steps_end, rest);
      *ended = text < rest;
      rest = text;
    }
    return finish(steps_end, rest, out, put, before, in_word);
  }

 private:
  // Bits [8g - 2, 8g + 8) of [the two bytes before | spaces].
  template <std::size_t g>
  static unsigned group_pattern(StepMask spaces, StepMask before) {
    if constexpr (g == 0) {
      return static_cast<unsigned>((spaces << 2) | (before >> 62)) & 0x3ff;
    } else {
      return static_cast<unsigned>(spaces >> (8 * g - 2)) & 0x3ff;
    }
  }

  // The in-place bound: once the steps up to `read` are stored, at most
  // output_room() of the bytes read so far have been kept.  For LF that is
  // at most as many as were read, so no store overtakes unread input.
  static void check_room(const char* in, const char* read, const char* out,
                         const char* put) {
    AMICI_DCHECK(put >= out);
    AMICI_DCHECK(static_cast<std::size_t>(put - out) <=
                 output_room(kLineEnd, static_cast<std::size_t>(read - in)));
  }

  // Squeezes the last `rest` bytes, from `at`, a byte at a time.
  static std::size_t finish(const char* at, std::size_t rest, char* out,
                            char* put, StepMask before, bool* in_word) {
    const Before last = {(before >> 63) != 0, ((before >> 62) & 1) != 0};
    return static_cast<std::size_t>(put - out) +
           end_squeeze<kLineEnd>(at, rest, put, in_word, last);
  }
};

template <class Isa, LineEnd kLineEnd>
AMICI_KERNEL_ENTRY std::size_t squeeze(const char* in, std::size_t n,
                                       char* out, bool* in_word) {
  bool ended = false;
  return Stage<Isa, kLineEnd, false>::squeeze(in, n, out, in_word, &ended);
}

template <class Isa>
AMICI_KERNEL_ENTRY std::size_t squeeze_text(const char* in, std::size_t n,
                                            char* out, bool* in_word,
                                            bool* ended) {
  *ended = false;
  return Stage<Isa, LineEnd::crlf, true>::squeeze(in, n, out, in_word, ended);
}

// The kernel of instruction set `Isa` for a line end: every family's
// tables come from here.
template <class Isa, LineEnd kLineEnd>
constexpr Kernel kernel_of(const char* name) {
  return {.name = name,
          .line_end = kLineEnd,
          .squeeze = squeeze<Isa, kLineEnd>,
          .squeeze_text =
              kLineEnd == LineEnd::crlf ? squeeze_text<Isa> : nullptr};
}

}  // namespace amici::detail

#endif
