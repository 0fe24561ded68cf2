// CR LF output an 8-byte group at a time.  A byte's fate hangs on its own
// whitespace and on the two bytes before it (squeeze_rule.h), so a group's
// whole output is fixed by 10 bits, its pattern: bits 2..9 the group's
// whitespace, bit 1 the byte before's, bit 0 the byte before that's.
//
// The table gives, for each pattern, the group's output as a byte shuffle
// of [the group | "\r\n" x 4], the form pshufb (x86) and tbl (ARM) take.
// Instruction sets without a byte shuffle use the pattern's fate instead.
#ifndef AMICI_CORE_KERNELS_CRLF_GROUPS_H
#define AMICI_CORE_KERNELS_CRLF_GROUPS_H

#include <cstddef>
#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/squeeze_rule.h"

namespace amici::detail {

inline constexpr unsigned kCrlfPatterns = 1024;

// The fate of a group's 8 bytes, bit i for byte i, from its pattern.
struct GroupFate {
  unsigned spaces;
  unsigned drop;
  unsigned insert;
  unsigned newline;
};

constexpr GroupFate group_fate(unsigned pattern) {
  const StepMask spaces = pattern >> 2;
  const StepFate fate =
      fate_of<LineEnd::crlf>(spaces, StepMask{pattern & 3} << 62);
  return {static_cast<unsigned>(spaces),
          static_cast<unsigned>(fate.drop) & 0xff,
          static_cast<unsigned>(fate.insert) & 0xff,
          static_cast<unsigned>(fate.newline) & 0xff};
}

struct CrlfGroupTable {
  // Entry p is the 16 bytes from byte 16 * p: the shuffle's source index
  // for each output byte, then 0x80 (a zero byte for both shuffles) up to
  // byte 15, which holds how many output bytes there are.  A group puts
  // out at most 12 (a '\n' before each of four word bytes), so byte 15 is
  // never one of them.  One flat array, so that an entry is found from its
  // byte offset alone.
  alignas(64) std::uint8_t bytes[kCrlfPatterns * 16];
};

inline constexpr std::uint8_t kCrlfReturnAt = 8;   // '\r' in the source
inline constexpr std::uint8_t kCrlfNewlineAt = 9;  // '\n'
inline constexpr unsigned kCrlfLengthAt = 15;
// The most a group puts out.
inline constexpr unsigned kCrlfGroupMost = 12;

constexpr CrlfGroupTable make_crlf_group_table() {
  CrlfGroupTable table{};
  for (unsigned p = 0; p < kCrlfPatterns; ++p) {
    const GroupFate fate = group_fate(p);
    const std::size_t entry = std::size_t{16} * p;
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned bit = 1u << i;
      if ((fate.insert & bit) != 0) table.bytes[entry + k++] = kCrlfNewlineAt;
      if ((fate.drop & bit) != 0) continue;
      if ((fate.spaces & bit) == 0) {
        table.bytes[entry + k++] = static_cast<std::uint8_t>(i);
      } else {
        table.bytes[entry + k++] =
            (fate.newline & bit) != 0 ? kCrlfNewlineAt : kCrlfReturnAt;
      }
    }
    table.bytes[entry + kCrlfLengthAt] = static_cast<std::uint8_t>(k);
    for (; k < kCrlfLengthAt; ++k) table.bytes[entry + k] = 0x80;
  }
  return table;
}

inline constexpr CrlfGroupTable kCrlfGroups = make_crlf_group_table();

constexpr bool crlf_lengths_fit() {
  for (unsigned p = 0; p < kCrlfPatterns; ++p) {
    if (kCrlfGroups.bytes[16 * p + kCrlfLengthAt] > kCrlfGroupMost) {
      return false;
    }
  }
  return true;
}
static_assert(crlf_lengths_fit(), "a group's output reaches its length byte");

// The table entry of a pattern.
inline const std::uint8_t* crlf_entry(unsigned pattern) {
  return &kCrlfGroups.bytes[std::size_t{16} * pattern];
}

}  // namespace amici::detail

#endif
