// The one step loop of the vector kernels.  An instruction set supplies
// its primitives as a struct, `Isa` below, and the driver runs them:
//
//   state = start(in_word)
//   for each whole step of kStep bytes at `at`:
//     step = classify(at, &state)
//     if kStoreWholeSteps and whole(step):  store(at, step, put)
//     else:  put = compress(at, step, put)        (LF)
//            put = expand(at, step, put)          (CR LF)
//   the bytes after the last whole step:  end_squeeze(..., tail(state))
//
// With kClassifyAhead, step k + 1 is classified before step k is stored,
// so that their dependency chains overlap.  The driver also checks the
// bound that makes squeezing in place safe.
//
// What `Isa` provides (see adding-a-kernel.md):
//   kLineEnd, kStep         the line end, and the bytes of one step
//   State                   what one step leaves for the next
//   Step                    one classified step, complete in itself
//   start(in_word)          the State before the first step
//   classify(at, &state)    loads the step at `at` and classifies it
//   compress(at, step, put) LF: stores the step less its dropped bytes
//   expand(at, step, put)   CR LF: the same, with the '\n's put in
//     compress and expand return the end of what they kept; `at` is the
//     step's input, still unchanged.  A kernel has the one its line end
//     needs.
//   tail(state)             the last two bytes' whitespace, for end_squeeze
//   kClassifyAhead          see above
//   kStoreWholeSteps        whether to take the plain store below; false
//                           for a kernel whose compress has no branch,
//                           which then need not have whole or store:
//   whole(step)             true when the step maps byte for byte
//   store(at, step, put)    stores such a step, kStep bytes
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

// One turn of the loop that classifies ahead: stores `current`, the step
// at *at, having classified the one after it into `next`; at the last
// step, only stores it and returns false.
template <class Isa>
[[gnu::always_inline]] inline bool turn(const char** at, const char* last,
                                        const typename Isa::Step& current,
                                        typename Isa::Step* next,
                                        typename Isa::State* state,
                                        char** put) {
  if (*at == last) {
    *put = squeeze_step<Isa>(*at, current, *put);
    return false;
  }
  *next = Isa::classify(*at + Isa::kStep, state);
  *put = squeeze_step<Isa>(*at, current, *put);
  *at += Isa::kStep;
  return true;
}

// The whole steps of in[0, end - in), stored from `put` on; returns where
// their output ends.
template <class Isa>
[[gnu::always_inline]] inline char* squeeze_steps(const char* in,
                                                  const char* end, char* out,
                                                  typename Isa::State* state,
                                                  char* put) {
  if constexpr (Isa::kClassifyAhead) {
    if (in == end) return put;
    // Two steps in turn, each in a variable of its own: copying the next
    // step into the current one cost register moves and 3-5% (AVX2 LF).
    const char* at = in;
    typename Isa::Step first = Isa::classify(in, state);
    typename Isa::Step second;
    while (turn<Isa>(&at, end - Isa::kStep, first, &second, state, &put) &&
           turn<Isa>(&at, end - Isa::kStep, second, &first, state, &put)) {
      check_room<Isa>(in, at, out, put);
    }
  } else {
    for (const char* at = in; at != end; at += Isa::kStep) {
      const typename Isa::Step step = Isa::classify(at, state);
      put = squeeze_step<Isa>(at, step, put);
      check_room<Isa>(in, at + Isa::kStep, out, put);
    }
  }
  check_room<Isa>(in, end, out, put);
  return put;
}

// Squeezes in[0, n) into out, as Kernel::squeeze does.
template <class Isa>
[[gnu::always_inline]] inline std::size_t drive_steps(const char* in,
                                                      std::size_t n, char* out,
                                                      bool* in_word) {
  static_assert(Isa::kStep <= kWidestStep);
  typename Isa::State state = Isa::start(*in_word);
  const char* const steps_end = in + n / Isa::kStep * Isa::kStep;
  char* const put = squeeze_steps<Isa>(in, steps_end, out, &state, out);
  const auto rest = static_cast<std::size_t>(in + n - steps_end);
  return static_cast<std::size_t>(put - out) +
         end_squeeze<Isa::kLineEnd>(steps_end, rest, put, in_word,
                                    Isa::tail(state));
}

}  // namespace amici::detail

#endif
