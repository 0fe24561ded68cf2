// The squeeze rule: what becomes of each byte, from its own whitespace
// and that of the two bytes before it.  The stage (stage.h) applies it to
// a step's bit masks at run time, and the CR LF group table
// (crlf_groups.h) is built from it at compile time, so the rule is written
// here alone.
//
//   LF:    whitespace after whitespace is dropped; the rest becomes '\n'.
//   CR LF: whitespace after a word byte becomes '\r', after one whitespace
//          byte '\n', and after two it is dropped; a word byte after a
//          lone whitespace byte gets the '\n' that '\r' is owed in front
//          of it.
#ifndef AMICI_CORE_KERNELS_SQUEEZE_RULE_H
#define AMICI_CORE_KERNELS_SQUEEZE_RULE_H

#include <cstddef>
#include <cstdint>

#include "core/kernels/kernel.h"

namespace amici::detail {

// A mask over one step of 64 bytes: bit i for byte i.
using StepMask = std::uint64_t;
inline constexpr std::size_t kStep = 64;
static_assert(kStep == 8 * sizeof(StepMask) && kStep <= kWidestStep);

struct StepFate {
  StepMask drop;     // bytes not stored
  StepMask insert;   // CR LF: bytes with a '\n' put in front
  StepMask newline;  // whitespace kept as '\n' (CR LF; else '\r')
};

// The fate of a step's bytes whose whitespace is `spaces`, after a step
// whose whitespace was `prior` (all set before the first word, so that
// leading whitespace vanishes).
template <LineEnd kLineEnd>
constexpr StepFate fate_of(StepMask spaces, StepMask prior) {
  const StepMask after_one = (spaces << 1) | (prior >> 63);
  if constexpr (kLineEnd == LineEnd::lf) {
    return {spaces & after_one, 0, spaces};
  } else {
    const StepMask after_two = (spaces << 2) | (prior >> 62);
    return {spaces & after_one & after_two, ~spaces & after_one & ~after_two,
            spaces & after_one};
  }
}

// Whether a step with this fate is stored as it is: for LF one that drops
// nothing; for CR LF one without whitespace that owes no '\n' to a lone
// whitespace byte at the end of the step before.
template <LineEnd kLineEnd>
constexpr bool whole_step(StepMask spaces, StepMask prior, StepFate fate) {
  if constexpr (kLineEnd == LineEnd::lf) {
    return fate.drop == 0;
  } else {
    const StepMask owed = (prior >> 63) & ~(prior >> 62);
    return (spaces | (owed & 1)) == 0;
  }
}

}  // namespace amici::detail

#endif
