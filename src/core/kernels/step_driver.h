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
//   store(step, put)        stores such a step, kStep bytes
//   compress(at, step, put) LF: stores the step less its dropped bytes
//   expand(at, step, put)   CR LF: the same, with the '\n's put in
//     compress and expand return the end of what they kept; `at` is the
//     step's input, still unchanged.
//   holds_control_z(step)   whether the step holds a Ctrl-Z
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
      Isa::store(step, put);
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

// Squeezes in[0, n) into out, as Kernel::squeeze does.  With
// kFindControlZ, a step that holds a Ctrl-Z ends the call at once and says
// so in *found, its result unused: the caller squeezes again up to it.
template <class Isa, bool kFindControlZ>
[[gnu::always_inline]] inline std::size_t drive_steps(
    const char* in, std::size_t n, char* out, bool* in_word,
    [[maybe_unused]] bool* found) {
  constexpr std::size_t kStep = Isa::kStep;
  static_assert(kStep <= kWidestStep);
  typename Isa::State state = Isa::start(*in_word);
  char* put = out;
  const char* const steps_end = in + n / kStep * kStep;
  const char* at = in;
  if constexpr (Isa::kClassifyAhead) {
    if (at != steps_end) {
      typename Isa::Step step = Isa::classify(at, &state);
      if constexpr (kFindControlZ) {
        if (Isa::holds_control_z(step)) [[unlikely]] {
          *found = true;
          return 0;
        }
      }
      // Two steps a turn, each in a variable of its own: copying one Step
      // into another costs register moves in every step.
      for (const char* next = at + kStep;;) {
        if (next == steps_end) {
          put = squeeze_step<Isa>(at, step, put);
          break;
        }
        const typename Isa::Step following = Isa::classify(next, &state);
        if constexpr (kFindControlZ) {
          if (Isa::holds_control_z(following)) [[unlikely]] {
            *found = true;
            return 0;
          }
        }
        put = squeeze_step<Isa>(at, step, put);
        check_room<Isa>(in, next, out, put);
        at = next;
        next += kStep;
        if (next == steps_end) {
          put = squeeze_step<Isa>(at, following, put);
          break;
        }
        step = Isa::classify(next, &state);
        if constexpr (kFindControlZ) {
          if (Isa::holds_control_z(step)) [[unlikely]] {
            *found = true;
            return 0;
          }
        }
        put = squeeze_step<Isa>(at, following, put);
        check_room<Isa>(in, next, out, put);
        at = next;
        next += kStep;
      }
      at += kStep;
      check_room<Isa>(in, at, out, put);
    }
  } else {
    for (; at != steps_end; at += kStep) {
      const typename Isa::Step step = Isa::classify(at, &state);
      if constexpr (kFindControlZ) {
        if (Isa::holds_control_z(step)) [[unlikely]] {
          *found = true;
          return 0;
        }
      }
      put = squeeze_step<Isa>(at, step, put);
      check_room<Isa>(in, at + kStep, out, put);
    }
  }
  const auto rest = static_cast<std::size_t>(in + n - at);
  if constexpr (kFindControlZ) {
    *found = portable_text_before_end(at, rest) < rest;
  }
  return static_cast<std::size_t>(put - out) +
         end_squeeze<Isa::kLineEnd>(at, rest, put, in_word, Isa::tail(state));
}

}  // namespace amici::detail

#endif
