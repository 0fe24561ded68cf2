// The NEON kernel for 64-bit ARM: four 16-byte blocks per step.
//
// The method of the x86 kernels (see kernel_avx2.cpp): a step where no
// whitespace byte follows another maps byte for byte and goes out in plain
// stores; any other step is packed 8 bytes at a time with tbl and a table
// of index vectors.  NEON has no movemask, so which bytes are dropped is
// worked out in the vector registers, each block's whitespace shifted by
// one byte against its own; only a step that drops bytes turns that into a
// bit mask.
//
// In place, every store lands at out + kept with kept no larger than the
// offset of the group just packed, and ends inside the step just loaded;
// whole steps only, so nothing is stored past out + n.
#include "core/kernel_neon.h"

#include <arm_neon.h>

#include <cstdint>

namespace amici {
namespace {

// Whitespace less 9 is 0..4 (HT..CR) or 23 (SP): one tbl over 32 entries,
// which gives 0 for any index past the end.
constexpr std::uint8_t kSpaceLess9[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0,
    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0xff};

// The weight of each byte's bit in its 8-byte group's mask.
constexpr std::uint8_t kBitWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                          1, 2, 4, 8, 16, 32, 64, 128};

struct CompactTable {
  // First, so that a count is one load from the table's address.
  std::uint8_t count[256];  // set bits of m
  // Byte k of index[half][m] is the position in a 16-byte block of the
  // k-th byte kept by mask m, for the block's low (0) or high (1) half; the
  // unused tail points at the group's last byte and is never read back.
  std::uint8_t index[2][256][8];
};

constexpr CompactTable make_compact_table() {
  CompactTable table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((m & (1u << bit)) == 0) continue;
      table.index[0][m][k] = static_cast<std::uint8_t>(bit);
      table.index[1][m][k] = static_cast<std::uint8_t>(bit + 8);
      ++k;
    }
    table.count[m] = static_cast<std::uint8_t>(k);
    for (; k < 8; ++k) {
      table.index[0][m][k] = 7;
      table.index[1][m][k] = 15;
    }
  }
  return table;
}

constexpr CompactTable kCompactTable = make_compact_table();

// The kept bytes of a step's four blocks, packed at out + kept; returns the
// new kept.
inline std::size_t put_step(const uint8x16_t (&lines)[4],
                            const uint8x16_t (&drop)[4], char* out,
                            std::size_t kept) {
  // One bit per kept byte, gathered by pairwise adds of weighted bytes:
  // byte g of the result is the mask of the step's 8-byte group g.
  const uint8x16_t weights = vld1q_u8(kBitWeights);
  uint8x16_t weighted[4];
  for (std::size_t b = 0; b < 4; ++b) weighted[b] = vbicq_u8(weights, drop[b]);
  const uint8x16_t sums = vpaddq_u8(vpaddq_u8(weighted[0], weighted[1]),
                                    vpaddq_u8(weighted[2], weighted[3]));
  std::uint8_t keep[8];
  vst1_u8(keep, vget_low_u8(vpaddq_u8(sums, sums)));
  for (std::size_t g = 0; g < 8; ++g) {
    const uint8x8_t index = vld1_u8(kCompactTable.index[g % 2][keep[g]]);
    vst1_u8(reinterpret_cast<std::uint8_t*>(out + kept),
            vqtbl1_u8(lines[g / 2], index));
    kept += kCompactTable.count[keep[g]];
  }
  return kept;
}

std::size_t squeeze_neon(const char* in, std::size_t n, char* out,
                         bool* in_word) {
  const uint8x16x2_t space_table = vld1q_u8_x2(kSpaceLess9);
  const uint8x16_t nine = vdupq_n_u8(9);
  const uint8x16_t newline = vdupq_n_u8('\n');
  std::size_t kept = 0;
  std::size_t i = 0;
  // Whitespace of the block before, in its last byte: all 0xff when there
  // is none and leading whitespace is to vanish.
  uint8x16_t before = vdupq_n_u8(*in_word ? 0 : 0xff);
  for (; n - i >= 64; i += 64) {
    const auto* from = reinterpret_cast<const std::uint8_t*>(in + i);
    uint8x16_t lines[4];
    uint8x16_t drop[4];
    for (std::size_t b = 0; b < 4; ++b) {
      const uint8x16_t v = vld1q_u8(from + 16 * b);
      const uint8x16_t space = vqtbl2q_u8(space_table, vsubq_u8(v, nine));
      lines[b] = vbslq_u8(space, newline, v);
      // Whitespace that follows whitespace is dropped.
      drop[b] = vandq_u8(space, vextq_u8(before, space, 15));
      before = space;
    }
    const uint8x16_t any =
        vorrq_u8(vorrq_u8(drop[0], drop[1]), vorrq_u8(drop[2], drop[3]));
    if (vmaxvq_u32(vreinterpretq_u32_u8(any)) == 0) {
      auto* to = reinterpret_cast<std::uint8_t*>(out + kept);
      for (std::size_t b = 0; b < 4; ++b) vst1q_u8(to + 16 * b, lines[b]);
      kept += 64;
      continue;
    }
    kept = put_step(lines, drop, out, kept);
  }
  bool word = vgetq_lane_u8(before, 15) == 0;
  kept += portable_kernel.squeeze(in + i, n - i, out + kept, &word);
  *in_word = word;
  return kept;
}

}  // namespace

const Kernel neon_kernel = {"neon", squeeze_neon};

}  // namespace amici
