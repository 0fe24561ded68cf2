// The one squeezing algorithm of every kernel, written over an instruction
// set's primitives (`Isa`).  A step is 64 bytes:
//
//   v       = load(at)
//   (text)  a Ctrl-Z in v ends the input here
//   lanes   = whitespace(v); spaces = bits(lanes)
//   fate    = the rule on spaces and the step before's (squeeze_rule.h)
//   a whole step (LF: nothing dropped; CR LF: no whitespace and no '\n'
//     owed to the step before) is stored as it is, its whitespace made
//     '\n' for LF;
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
//   Lanes                      a mask over them, in the form that
//                              select and bits take
//   load(at), store(put, v)    64 bytes
//   whitespace(v)              the whitespace lanes
//   bits(lanes)                the lanes as a StepMask
//   holds(v, c)                whether any byte of v is c
//   select(lanes, v, c)        c where lanes are set, v elsewhere
//   compress(v, drop, put)     v less the bytes set in drop; 64 stored
//   classify_ahead(line_end)   whether to classify step k + 1 before
//                              storing step k
//   expand_group<g>(v, pattern, put)
//                              group g (bytes 8g..8g+7) of v as CR LF
//                              output, by its 10-bit pattern (crlf_groups.h)
#ifndef AMICI_CORE_KERNELS_STAGE_H
#define AMICI_CORE_KERNELS_STAGE_H

#include <cstddef>
#include <cstdint>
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

// Steps a segment; the path for the next is chosen at its end.  Sanitized
// and fuzzed builds take short segments, so that their inputs, of a few
// KiB at most, change paths as often as a list does.
#if defined(AMICI_SMALL_BUFFERS)
inline constexpr std::size_t kSegmentSteps = 2;
#else
inline constexpr std::size_t kSegmentSteps = 64;
#endif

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
      Bytes v, StepMask spaces, StepMask prior, char* put,
      std::index_sequence<g...> /*groups*/) {
    ((put = Isa::template expand_group<g>(v, group_pattern<g>(spaces, prior),
                                          put)),
     ...);
    return put;
  }

  // A step classified: what it stores (for LF its bytes with each
  // whitespace byte made '\n', for CR LF its bytes as they are), its
  // whitespace and the step before's, what it drops, and whether it is
  // whole.  The bytes travel apart from these marks, in locals: a
  // sizeless vector type (RVV) can be no struct's member.  *prior becomes
  // the step's whitespace; for CR LF
  // *whole counts the steps without whitespace.
  struct Marks {
    StepMask spaces;
    StepMask prior;
    StepMask drop;
    bool whole;
  };
  [[gnu::always_inline]] static Bytes classify(Bytes v, StepMask* prior,
                                               Marks* marks,
                                               std::size_t* whole) {
    const auto lanes = Isa::whitespace(v);
    marks->spaces = Isa::bits(lanes);
    marks->prior = *prior;
    *prior = marks->spaces;
    const StepFate fate = fate_of<kLineEnd>(marks->spaces, marks->prior);
    marks->drop = fate.drop;
    marks->whole = whole_step<kLineEnd>(marks->spaces, marks->prior, fate);
    if constexpr (kLineEnd == LineEnd::crlf) {
      // Counted without the '\n' a step may owe, which the choice of path
      // can do without and a 32-bit processor has no registers for.
      *whole += static_cast<std::size_t>(marks->spaces == 0);
      return v;
    } else {
      return Isa::select(lanes, v, '\n');
    }
  }

  // Stores a classified step at `put`; returns where its output ends.
  template <bool kStoreWhole>
  [[gnu::always_inline]] static char* emit(Bytes out, const Marks& marks,
                                           char* put) {
    if (kStoreWhole && marks.whole) {
      Isa::store(put, out);
      return put + kStep;
    }
    if constexpr (kLineEnd == LineEnd::lf) {
      return Isa::compress(out, marks.drop, put);
    } else {
      return expand(out, marks.spaces, marks.prior, put,
                    std::make_index_sequence<8>());
    }
  }

  // The steps from `at` to `end`, or up to the first that holds a
  // Ctrl-Z; returns where it stopped.
  template <bool kStoreWhole>
  [[gnu::always_inline]] static const char* squeeze_steps(const char* at,
                                                          const char* end,
                                                          StepMask* prior,
                                                          char** put,
                                                          std::size_t* whole) {
    char* to = *put;
    if constexpr (Isa::classify_ahead(kLineEnd)) {
      // Step k + 1 classified before step k is stored, so that their
      // chains overlap; two steps in turn, each in variables of its own,
      // since copying one into the other costs register moves.
      if (at == end || (kText && Isa::holds(Isa::load(at), kControlZ))) {
        *put = to;
        return at;
      }
      const char* const last = end - kStep;
      Marks marks_a{};
      Marks marks_b{};
      Bytes out_a = classify(Isa::load(at), prior, &marks_a, whole);
      Bytes out_b{};
      while (next<kStoreWhole>(&at, last, out_a, marks_a, &out_b, &marks_b,
                               prior, &to, whole) &&
             next<kStoreWhole>(&at, last, out_b, marks_b, &out_a, &marks_a,
                               prior, &to, whole)) {
      }
    } else {
      for (; at != end; at += kStep) {
        const Bytes v = Isa::load(at);
        if constexpr (kText) {
          if (Isa::holds(v, kControlZ)) [[unlikely]]
            break;
        }
        Marks marks;
        const Bytes out = classify(v, prior, &marks, whole);
        to = emit<kStoreWhole>(out, marks, to);
      }
    }
    *put = to;
    return at;
  }

  // One turn of the loop that classifies ahead: stores the step at *at,
  // classified before, and moves *at on, having classified the step after
  // it unless *at is the last step or the one after holds a Ctrl-Z;
  // returns whether it classified one.  The last step is asked about once
  // a turn, before the load.
  template <bool kStoreWhole>
  [[gnu::always_inline]] static bool next(const char** at, const char* last,
                                          Bytes out, const Marks& marks,
                                          Bytes* next_out, Marks* next_marks,
                                          StepMask* prior, char** put,
                                          std::size_t* whole) {
    if (*at == last) {
      *put = emit<kStoreWhole>(out, marks, *put);
      *at += kStep;
      return false;
    }
    return turn<kStoreWhole>(at, out, marks, next_out, next_marks, prior, put,
                             whole);
  }

  // A turn with a step after *at: classifies it, unless it holds a
  // Ctrl-Z, then stores the step at *at and moves *at on.
  template <bool kStoreWhole>
  [[gnu::always_inline]] static bool turn(const char** at, Bytes out,
                                          const Marks& marks, Bytes* next_out,
                                          Marks* next_marks, StepMask* prior,
                                          char** put, std::size_t* whole) {
    const Bytes v = Isa::load(*at + kStep);
    bool more = true;
    if constexpr (kText) more = !Isa::holds(v, kControlZ);
    if (more) *next_out = classify(v, prior, next_marks, whole);
    *put = emit<kStoreWhole>(out, marks, *put);
    *at += kStep;
    return more;
  }

  // Squeezes in[0, n) into out, as Kernel::squeeze does, and for a text
  // file, as Kernel::squeeze_text does.
  [[gnu::always_inline]] static std::size_t squeeze(const char* in,
                                                    std::size_t n, char* out,
                                                    bool* in_word,
                                                    bool* ended) {
    StepMask prior = *in_word ? 0 : ~StepMask{0};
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
              ? squeeze_steps<true>(at, segment_end, &prior, &put, &whole)
              : squeeze_steps<false>(at, segment_end, &prior, &put, &whole);
      check_room(in, stopped, out, put);
      if (stopped != segment_end) {
        // The step at `stopped` holds the Ctrl-Z that ends the text.
        *ended = true;
        return finish(stopped, portable_text_before_end(stopped, kStep), out,
                      put, prior, in_word);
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
    return finish(steps_end, rest, out, put, prior, in_word);
  }

 private:
  // Bits [8g - 2, 8g + 8) of [the two bytes before | spaces], from
  // 32-bit halves, which is all a 32-bit processor has registers for.
  template <std::size_t g>
  static unsigned group_pattern(StepMask spaces, StepMask prior) {
    const auto low = static_cast<std::uint32_t>(spaces);
    const auto high = static_cast<std::uint32_t>(spaces >> 32);
    if constexpr (g == 0) {
      const auto last = static_cast<std::uint32_t>(prior >> 62);
      return ((low << 2) | last) & 0x3ff;
    } else if constexpr (g < 4) {
      return (low >> (8 * g - 2)) & 0x3ff;
    } else if constexpr (g == 4) {
      return ((high << 2) | (low >> 30)) & 0x3ff;
    } else {
      return (high >> (8 * g - 34)) & 0x3ff;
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
  static std::size_t finish(const char* at, std::size_t rest, const char* out,
                            char* put, StepMask prior, bool* in_word) {
    const LastTwo last = {(prior >> 63) != 0, ((prior >> 62) & 1) != 0};
    return static_cast<std::size_t>(put - out) +
           end_squeeze<kLineEnd>(at, rest, put, in_word, last);
  }
};

template <class Isa, LineEnd kLineEnd>
AMICI_KERNEL_ENTRY std::size_t squeeze(const char* in, std::size_t n, char* out,
                                       bool* in_word) {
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
  return {
      .name = name,
      .line_end = kLineEnd,
      .squeeze = squeeze<Isa, kLineEnd>,
      .squeeze_text = kLineEnd == LineEnd::crlf ? squeeze_text<Isa> : nullptr};
}

}  // namespace amici::detail

#endif
