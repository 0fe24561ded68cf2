// An 8-byte group in a general register (SWAR), low byte first: the
// compress and the CR LF output of the kernels whose instruction set has
// no byte shuffle, the portable one and SSE2.
#ifndef AMICI_CORE_KERNELS_SWAR_H
#define AMICI_CORE_KERNELS_SWAR_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/kernels/crlf_groups.h"

namespace amici::detail {

using Group = std::uint64_t;
inline constexpr Group kGroupOnes = 0x0101010101010101;

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// On a big-endian processor the group's bytes the other way round, so
// that its first byte is its lowest either way.
constexpr Group low_byte_first(Group group) {
  if constexpr (std::endian::native == std::endian::little) return group;
  Group reversed = 0;
  for (unsigned k = 0; k < 8; ++k) {
    reversed = (reversed << 8) | ((group >> (8 * k)) & 0xff);
  }
  return reversed;
}

inline Group load_group(const char* at) {
  Group group = 0;
  std::memcpy(&group, at, sizeof group);
  return low_byte_first(group);
}

inline void store_group(char* put, Group group) {
  group = low_byte_first(group);
  std::memcpy(put, &group, sizeof group);
}

// 0xff in each byte whose bit is set in `bits` (8 bits).
constexpr Group bytes_of_bits(unsigned bits) {
  const Group picked = (bits * kGroupOnes) & 0x8040201008040201;
  const Group tops = (picked + 0x7f * kGroupOnes) | picked;
  return ((tops >> 7) & kGroupOnes) * 0xff;
}

// The group with its byte `at` taken out and the bytes above moved down.
constexpr Group without_byte(Group group, unsigned at) {
  const Group below = (Group{1} << (8 * at)) - 1;
  return (group & below) | ((group >> 8) & ~below);
}

// Stores the group less the bytes set in `drop` (8 bits), 8 bytes at
// `put`; returns where what it kept ends.  One pass a dropped byte: most
// groups of a list drop none or one.
inline char* compress_group(Group group, unsigned drop, char* put) {
  char* const end = put + 8 - std::popcount(drop);
  while (drop != 0) {
    group = without_byte(group, static_cast<unsigned>(std::countr_zero(drop)));
    drop = (drop & (drop - 1)) >> 1;
  }
  store_group(put, group);
  return end;
}

// Stores the group with a '\n' in front of each byte set in `insert`;
// returns where it ends.  Each store writes all the bytes left, and the
// next overwrites those from the '\n' on, so up to 7 bytes past the output
// are stored, inside the CR LF room.
inline char* expand_group_by_words(Group group, unsigned insert, char* put) {
  unsigned left = 8;
  while (insert != 0) {
    const auto at = static_cast<unsigned>(std::countr_zero(insert));
    store_group(put, group);
    put[at] = '\n';
    put += at + 1;
    left -= at;
    group >>= 8 * at;
    insert = (insert >> at) & ~1u;
  }
  store_group(put, group);
  return put + left;
}

// The CR LF output of the group whose pattern is `pattern` (see
// crlf_groups.h), at `put`; 16 bytes stored at most.  A group that both
// drops and puts in, which takes a run of three whitespace bytes beside a
// lone one, goes a byte at a time.
inline char* expand_group_swar(Group group, unsigned pattern, char* put) {
  const GroupFate fate = group_fate(pattern);
  // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
  const Group ends = ('\r' * kGroupOnes) ^ (bytes_of_bits(fate.newline) & 7 * kGroupOnes);
  const Group fill = bytes_of_bits(fate.spaces);
  const Group lines = group ^ ((group ^ ends) & fill);
  if (fate.insert == 0) return compress_group(lines, fate.drop, put);
  if (fate.drop == 0) return expand_group_by_words(lines, fate.insert, put);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned bit = 1u << i;
    if ((fate.insert & bit) != 0) *put++ = '\n';
    if ((fate.drop & bit) == 0) *put++ = static_cast<char>(lines >> (8 * i));
  }
  return put;
}

}  // namespace amici::detail

#endif
