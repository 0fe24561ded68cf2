// An 8-byte group in a general register (SWAR), low byte first: the
// compress and the CR LF output of the kernels whose instruction set has
// no byte shuffle, the portable one and SSE2.
#ifndef AMICI_CORE_KERNELS_SWAR_H
#define AMICI_CORE_KERNELS_SWAR_H

#include <bit>
#include <cstddef>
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

// bytes_of_bits() by table, one load.
struct ByteMasks {
  Group of[256];
};
constexpr ByteMasks make_byte_masks() {
  ByteMasks masks{};
  for (unsigned bits = 0; bits < 256; ++bits)
    masks.of[bits] = bytes_of_bits(bits);
  return masks;
}
inline constexpr ByteMasks kByteMasks = make_byte_masks();

// Stores the group less the bytes set in `drop` (8 bits), 8 bytes at
// `put`; returns where what it kept ends.  The first drop is taken out
// without a branch, since which groups drop a byte follows no pattern in
// a list; a second is rare.
inline char* compress_group(Group group, unsigned drop, char* put) {
  unsigned kept = 8;
  do {
    const unsigned first = drop & (0u - drop);  // 0 for none
    // The bytes below the first drop; all of them for none.
    const Group below = kByteMasks.of[(first - 1) & 0xff];
    group = (group & below) | ((group >> 8) & ~below);
    drop = (drop ^ first) >> 1;
    kept -= static_cast<unsigned>(first != 0);
  } while (drop != 0);
  store_group(put, group);
  return put + kept;
}

// The CR LF output of a group by stores, for an instruction set without a
// byte shuffle, from the shuffles of crlf_groups.h: for each pattern, the
// group's output with its line ends in place (byte 15 its length), and
// where each of the group's bytes goes in it, 15 for a byte that is not
// stored as itself.  A group's output is at most 12 bytes, so byte 15 is
// scratch.
struct CrlfScatterTable {
  alignas(64) std::uint8_t frame[kCrlfPatterns][16];
  std::uint8_t at[kCrlfPatterns][8];
};

constexpr CrlfScatterTable make_crlf_scatter_table() {
  CrlfScatterTable table{};
  for (unsigned p = 0; p < kCrlfPatterns; ++p) {
    const std::size_t entry = std::size_t{16} * p;
    for (unsigned i = 0; i < 8; ++i) table.at[p][i] = kCrlfLengthAt;
    for (unsigned k = 0; k < kCrlfLengthAt; ++k) {
      const std::uint8_t from = kCrlfGroups.bytes[entry + k];
      table.frame[p][k] = from == kCrlfReturnAt ? '\r' : '\n';
      if (from < 8) table.at[p][from] = static_cast<std::uint8_t>(k);
    }
    table.frame[p][kCrlfLengthAt] = kCrlfGroups.bytes[entry + kCrlfLengthAt];
  }
  return table;
}

inline constexpr CrlfScatterTable kCrlfScatter = make_crlf_scatter_table();

// The CR LF output of the group whose pattern is `pattern` (see
// crlf_groups.h), 16 bytes stored at `put`; returns where it ends.  No
// branch: the frame, then each byte to its place.
inline char* expand_group_swar(Group group, unsigned pattern, char* put) {
  std::memcpy(put, kCrlfScatter.frame[pattern], 16);
  const std::uint8_t* at = kCrlfScatter.at[pattern];
  for (unsigned i = 0; i < 8; ++i) {
    put[at[i]] = static_cast<char>(group >> (8 * i));
  }
  return put + kCrlfScatter.frame[pattern][kCrlfLengthAt];
}

}  // namespace amici::detail

#endif
