// Shuffle controls that pack the kept bytes of an 8-byte group to its
// front, for the x86 kernels' pshufb compaction.  BMI2 pext would do the
// same job, but it is microcoded and slow on AMD processors before Zen 3.
//
// Only the kernels include this, each compiled for its own instruction
// set; put_group has internal linkage so that each keeps its own copy,
// built with its own flags, and the linker cannot hand the AVX2 one to the
// SSSE3 kernel.
#ifndef AMICI_CORE_COMPACT_TABLE_H
#define AMICI_CORE_COMPACT_TABLE_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace amici::detail {

struct CompactTable {
  // Byte k of entry m is the index of the k-th set bit of m; the unused
  // tail repeats the group's last index, which is never read back.
  alignas(64) std::uint8_t shuffle[256][8];
  std::uint8_t count[256];  // set bits of m
};

constexpr CompactTable make_compact_table() {
  CompactTable table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((m & (1u << bit)) != 0)
        table.shuffle[m][k++] = static_cast<std::uint8_t>(bit);
    }
    table.count[m] = static_cast<std::uint8_t>(k);
    for (; k < 8; ++k) table.shuffle[m][k] = 7;
  }
  return table;
}

inline constexpr CompactTable kCompactTable = make_compact_table();

namespace {

// Stores the bytes of the 8-byte group at the front of `group` whose bits
// are set in `keep`, at out + kept; returns the new kept.  The count comes
// from the table: one load, where popcnt needs a dependency-breaking xor.
inline std::size_t put_group(__m128i group, unsigned keep, char* out,
                             std::size_t kept) {
  const __m128i control = _mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(kCompactTable.shuffle[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kept),
                   _mm_shuffle_epi8(group, control));
  return kept + kCompactTable.count[keep];
}

}  // namespace

}  // namespace amici::detail

#endif
