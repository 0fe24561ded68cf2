// The one step loop of the vector kernels.  An instruction set supplies
// its primitives as a struct, `Isa` below; the driver owns the rest: the
// start state, the plain store of a step that drops nothing, the bytes
// after the last whole step, the state handed to the next call, and the
// bound that makes squeezing in place safe.
//
// What `Isa` provides (see adding-a-kernel.md):
//   kLineEnd, kStep         the line end, and the bytes of one step
//   State                   what one step leaves for the next
//   Step                    one classified step, complete in itself
//   start(in_word)          the State before the first step
//   classify(at, &state)    loads the step at `at` and classifies it
//   whole(step)             true when the step maps byte for byte
//   store(at, step, put)    stores such a step, kStep bytes
//   compress(at, step, put) LF: stores the step less its dropped bytes
//   expand(at, step, put)   CR LF: the same, with the '\n's put in
//     compress and expand return the end of what they kept; `at` is the
//     step's input, still unchanged.
//   holds_control_z(at)     whether the step at `at` holds a Ctrl-Z; asked
//                           before it is classified, so that the pass
//                           that looks for one keeps no register for it
//   tail(state)             the last two bytes' whitespace, for end_squeeze
//   kClassifyAhead          classify step k + 1 before step k is stored,
//                           so that their dependency chains overlap
//   kStoreWholeSteps        take the plain store when whole(step); false
//                           for a kernel whose compress has no branch
#ifndef AMICI_CORE_KERNELS_STEP_DRIVER_H
#define AMICI_CORE_KERNELS_STEP_DRIVER_H

#include <cstddef>

#include "core/dcheck.h"
#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"

namespace amici::detail {

// Stores one classified step at `put`; returns where its output ends.
template <class Isa>
[[gnu::always_inline]] inline char* squeeze_step(const char* at,
                                                 const typename Isa::Step& step,
                                                 char* put) {
  if constexpr (Isa::kStoreWholeSteps) {
    if (Isa::whole(step)) {
      Isa::store(at, step, put);
      return put + Isa::kStep;
    }
  }
  if constexpr (Isa::kLineEnd == LineEnd::lf) {
    return Isa::compress(at, step, put);
  } else {
    return Isa::expand(at, step, put);
  }
}

// The in-place bound: once the step that ends at `read` is stored, at
// most output_room() of the bytes read so far have been kept.  For LF that
// is at most as many as were read, so no store overtakes unread input.
// Each compress stores only inside its own step's room, which the tests'
// guard bytes check.
template <class Isa>
inline void check_room(const char* in, const char* read, const char* out,
                       const char* put) {
  AMICI_DCHECK(put >= out);
  AMICI_DCHECK(static_cast<std::size_t>(put - out) <=
               output_room(Isa::kLineEnd, static_cast<std::size_t>(read - in)));
}

// Whether the pass that looks for a Ctrl-Z stops at the step at `at`.
template <class Isa, bool kFindControlZ>
[[gnu::always_inline]] inline bool stops_at(const char* at) {
  if constexpr (kFindControlZ) return Isa::holds_control_z(at);
  return false;
}

// The whole steps of in[0, end - in), each classified and stored in turn,
// from *put on; false at a step that stops the pass.
template <class Isa, bool kFindControlZ>
[[gnu::always_inline]] inline bool squeeze_in_turn(const char* in,
                                                   const char* end, char* out,
                                                   typename Isa::State* state,
                                                   char** put) {
  char* to = *put;
  for (const char* at = in; at != end; at += Isa::kStep) {
    if (stops_at<Isa, kFindControlZ>(at)) [[unlikely]]
      return false;
    const typename Isa::Step step = Isa::classify(at, state);
    to = squeeze_step<Isa>(at, step, to);
    check_room<Isa>(in, at + Isa::kStep, out, to);
  }
  *put = to;
  return true;
}

// The same with step k + 1 classified before step k is stored, two steps
// a turn, each in a variable of its own: copying one Step into another
// costs register moves in every step.
template <class Isa, bool kFindControlZ>
[[gnu::always_inline]] inline bool squeeze_ahead(const char* in,
                                                 const char* end, char* out,
                                                 typename Isa::State* state,
                                                 char** put) {
  if (in == end) return true;
  char* to = *put;
  const char* at = in;
  if (stops_at<Isa, kFindControlZ>(at)) [[unlikely]]
    return false;
  typename Isa::Step step = Isa::classify(at, state);
  const char* const last = end - Isa::kStep;
  for (;;) {
    if (at == last) {
      to = squeeze_step<Isa>(at, step, to);
      break;
    }
    if (stops_at<Isa, kFindControlZ>(at + Isa::kStep)) [[unlikely]]
      return false;
    const typename Isa::Step following = Isa::classify(at + Isa::kStep, state);
    to = squeeze_step<Isa>(at, step, to);
    at += Isa::kStep;
    check_room<Isa>(in, at, out, to);
    if (at == last) {
      to = squeeze_step<Isa>(at, following, to);
      break;
    }
    if (stops_at<Isa, kFindControlZ>(at + Isa::kStep)) [[unlikely]]
      return false;
    step = Isa::classify(at + Isa::kStep, state);
    to = squeeze_step<Isa>(at, following, to);
    at += Isa::kStep;
    check_room<Isa>(in, at, out, to);
  }
  check_room<Isa>(in, end, out, to);
  *put = to;
  return true;
}

// Squeezes in[0, n) into out, as Kernel::squeeze does.  With
// kFindControlZ, a step that holds a Ctrl-Z ends the call at once and says
// so in *found, its result unused: the caller squeezes again up to it.
template <class Isa, bool kFindControlZ>
[[gnu::always_inline]] inline std::size_t drive_steps(
    const char* in, std::size_t n, char* out, bool* in_word,
    [[maybe_unused]] bool* found) {
  static_assert(Isa::kStep <= kWidestStep);
  typename Isa::State state = Isa::start(*in_word);
  char* put = out;
  const char* const steps_end = in + n / Isa::kStep * Isa::kStep;
  const bool whole_steps =
      Isa::kClassifyAhead
          ? squeeze_ahead<Isa, kFindControlZ>(in, steps_end, out, &state, &put)
          : squeeze_in_turn<Isa, kFindControlZ>(in, steps_end, out, &state,
                                                &put);
  const auto rest = static_cast<std::size_t>(in + n - steps_end);
  if constexpr (kFindControlZ) {
    *found = !whole_steps || portable_text_before_end(steps_end, rest) < rest;
    if (*found) return 0;
  }
  return static_cast<std::size_t>(put - out) +
         end_squeeze<Isa::kLineEnd>(steps_end, rest, put, in_word,
                                    Isa::tail(state));
}

}  // namespace amici::detail

#endif
