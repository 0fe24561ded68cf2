// Which bytes separate words: the one definition, from which every kernel's
// tables and constants are built at compile time, each with a
// static_assert of the shape its method needs:
//   - the portable kernel's SWAR arithmetic and the RVV kernels' compares,
//     kWordSpaceShape below;
//   - the SSSE3 and AVX2 kernels' pshufb table, kWordSpaceByLowNibble
//     below (x86_pshufb.h loads it);
//   - the NEON kernels' tbl table, kSpaceTable in neon.cpp.
//
// Whitespace is exactly what the classic "C" locale calls space: HT, LF,
// VT, FF, CR and SP.  Every other byte value is a word byte.  Written down
// by hand elsewhere only where C++ cannot reach or should not: the tests'
// reference model (`is_space` in tests/reference_model.h, a plain
// restatement to check the kernels against), the `tr` sets of
// scripts/test-package and bench/run, and the manual page.
#ifndef AMICI_CORE_KERNELS_WORD_SPACE_H
#define AMICI_CORE_KERNELS_WORD_SPACE_H

#include <array>
#include <cstdint>

namespace amici {

constexpr bool is_word_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

namespace detail {

// The set as the portable kernel's arithmetic tests it: one run of
// consecutive bytes and one byte apart from it, all below 0x80.
struct WordSpaceShape {
  unsigned char run_first;
  unsigned char run_last;
  unsigned char lone;
};

constexpr WordSpaceShape word_space_shape() {
  WordSpaceShape shape{0, 0, 0};
  unsigned c = 0;
  while (!is_word_space(static_cast<unsigned char>(c))) ++c;
  shape.run_first = static_cast<unsigned char>(c);
  while (is_word_space(static_cast<unsigned char>(c + 1))) ++c;
  shape.run_last = static_cast<unsigned char>(c);
  ++c;
  while (!is_word_space(static_cast<unsigned char>(c))) ++c;
  shape.lone = static_cast<unsigned char>(c);
  return shape;
}

constexpr bool word_space_has_shape(WordSpaceShape shape) {
  for (unsigned c = 0; c < 256; ++c) {
    const bool in_shape =
        (c >= shape.run_first && c <= shape.run_last) || c == shape.lone;
    if (in_shape != is_word_space(static_cast<unsigned char>(c))) return false;
  }
  return shape.lone < 0x80;
}

inline constexpr WordSpaceShape kWordSpaceShape = word_space_shape();
static_assert(word_space_has_shape(kWordSpaceShape),
              "the portable kernel tests for one run and one lone byte");

// For a 16-entry table lookup by low nibble (pshufb, tbl): entry k is the
// whitespace byte whose low nibble is k, or, where there is none, a byte
// whose low nibble is not k, which no byte looked up at k can equal.  A
// byte equals its entry exactly when it is whitespace, provided that no two
// whitespace bytes share a low nibble and all lie below 0x80 (pshufb gives
// 0 for bytes from 0x80 on, which are word bytes and equal no entry then).
constexpr std::array<std::uint8_t, 16> word_space_by_low_nibble() {
  std::array<std::uint8_t, 16> table{};
  for (unsigned k = 0; k < 16; ++k) table[k] = static_cast<std::uint8_t>(k ^ 1);
  for (unsigned c = 0; c < 256; ++c) {
    if (is_word_space(static_cast<unsigned char>(c))) {
      table[c & 0x0f] = static_cast<std::uint8_t>(c);
    }
  }
  return table;
}

constexpr bool word_space_nibbles_distinct() {
  unsigned seen = 0;
  for (unsigned c = 0; c < 256; ++c) {
    if (!is_word_space(static_cast<unsigned char>(c))) continue;
    if (c >= 0x80 || (seen & (1u << (c & 0x0f))) != 0) return false;
    seen |= 1u << (c & 0x0f);
  }
  return true;
}

inline constexpr std::array<std::uint8_t, 16> kWordSpaceByLowNibble =
    word_space_by_low_nibble();
static_assert(word_space_nibbles_distinct(),
              "the nibble table holds one whitespace byte per low nibble");

}  // namespace detail

}  // namespace amici

#endif
