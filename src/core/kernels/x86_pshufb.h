// The x86 kernels' pshufb code (SSSE3 and up): whitespace by table, and
// the shuffle controls that compress an 8-byte group (drop bytes, close
// up) or expand it (put a '\n' in front of some bytes).  Internal linkage,
// as in x86_sse2.h.
#ifndef AMICI_CORE_KERNELS_X86_PSHUFB_H
#define AMICI_CORE_KERNELS_X86_PSHUFB_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/word_space.h"
#include "core/kernels/x86_sse2.h"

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

struct InsertTable {
  // Entry m lays out an 8-byte group followed by 8 copies of '\n' (source
  // bytes 8..15) as the group with a '\n' in front of each byte whose bit
  // is set in m; the tail is zero, never read back.
  alignas(64) std::uint8_t shuffle[256][16];
  std::uint8_t length[256];  // 8 plus the set bits of m
};

constexpr InsertTable make_insert_table() {
  InsertTable table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((m & (1u << bit)) != 0) table.shuffle[m][k++] = 8;
      table.shuffle[m][k++] = static_cast<std::uint8_t>(bit);
    }
    table.length[m] = static_cast<std::uint8_t>(k);
    for (; k < 16; ++k) table.shuffle[m][k] = 0x80;
  }
  return table;
}

inline constexpr InsertTable kInsertTable = make_insert_table();

namespace {

// The pshufb table of whitespace by low nibble: see word_space.h.
inline __m128i whitespace_table() {
  const auto& t = kWordSpaceByLowNibble;
  return _mm_setr_epi8(static_cast<char>(t[0]), static_cast<char>(t[1]),
                       static_cast<char>(t[2]), static_cast<char>(t[3]),
                       static_cast<char>(t[4]), static_cast<char>(t[5]),
                       static_cast<char>(t[6]), static_cast<char>(t[7]),
                       static_cast<char>(t[8]), static_cast<char>(t[9]),
                       static_cast<char>(t[10]), static_cast<char>(t[11]),
                       static_cast<char>(t[12]), static_cast<char>(t[13]),
                       static_cast<char>(t[14]), static_cast<char>(t[15]));
}

// Compresses the 8-byte group at the front of `group` to the bytes set in
// `keep`, stored at out + kept (8 bytes); returns the new kept.  The count
// is a table load: popcnt would need a dependency-breaking xor.
inline std::size_t compress_group(__m128i group, unsigned keep, char* out,
                                  std::size_t kept) {
  const __m128i control = _mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(kCompactTable.shuffle[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kept),
                   _mm_shuffle_epi8(group, control));
  return kept + kCompactTable.count[keep];
}

// Expands the 8-byte group at the front of `group`, whose back half is
// '\n', with a '\n' in front of each byte set in `insert`, stored at
// out + kept (16 bytes); returns the new kept.
inline std::size_t expand_group(__m128i group, unsigned insert, char* out,
                                std::size_t kept) {
  const __m128i control = _mm_load_si128(
      reinterpret_cast<const __m128i*>(kInsertTable.shuffle[insert]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                   _mm_shuffle_epi8(group, control));
  return kept + kInsertTable.length[insert];
}

// Compresses a 16-byte block to the bytes not set in `drop`.
inline std::size_t compress_block(__m128i lines, unsigned drop, char* out,
                                  std::size_t kept) {
  const unsigned keep = ~drop;
  kept = compress_group(lines, keep & 0xff, out, kept);
  return compress_group(_mm_srli_si128(lines, 8), (keep >> 8) & 0xff, out,
                        kept);
}

// Expands a 16-byte block with a '\n' in front of the bytes set in
// `insert`.
inline std::size_t expand_block(__m128i lines, unsigned insert, char* out,
                                std::size_t kept) {
  const __m128i newline = _mm_set1_epi8('\n');
  kept = expand_group(_mm_unpacklo_epi64(lines, newline), insert & 0xff, out,
                      kept);
  return expand_group(_mm_unpackhi_epi64(lines, newline), (insert >> 8) & 0xff,
                      out, kept);
}

// A CR LF block compressed (less `drop`) and expanded (a '\n' in front of
// `insert`).  After compressing, `insert` no longer lines up with the
// bytes, so it is found again from them: a '\n' goes after each '\r' that
// no '\n' follows.  Only a group's first byte takes its bit from `insert`,
// since its '\r' lies in the group before.
inline std::size_t compress_expand_block(__m128i lines, unsigned drop,
                                         unsigned insert, char* out,
                                         std::size_t kept) {
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  for (unsigned half = 0; half < 2; ++half) {
    const unsigned keep = ~(drop >> (8 * half)) & 0xff;
    const __m128i control = _mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(kCompactTable.shuffle[keep]));
    const __m128i group = half == 0 ? lines : _mm_srli_si128(lines, 8);
    const __m128i packed = _mm_shuffle_epi8(group, control);
    const auto returns = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(packed, carriage_return)));
    const auto newlines = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(packed, newline)));
    const unsigned count = kCompactTable.count[keep];
    const unsigned opened =
        (((returns << 1) & ~newlines) | ((insert >> (8 * half)) & 1)) &
        ((1u << count) - 1);
    // The group's dropped bytes are missing from its end.
    kept =
        expand_group(_mm_unpacklo_epi64(packed, newline), opened, out, kept) -
        (8 - count);
  }
  return kept;
}

}  // namespace

}  // namespace amici::detail

#endif
