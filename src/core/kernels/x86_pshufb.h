// The x86 primitives of pshufb (SSSE3 and up), shared by the SSSE3 and
// AVX2 kernels: whitespace by table, an LF compress of 8-byte groups, and
// a CR LF group through the table of crlf_groups.h.  Internal linkage, as
// in x86_sse2.h.
#ifndef AMICI_CORE_KERNELS_X86_PSHUFB_H
#define AMICI_CORE_KERNELS_X86_PSHUFB_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/crlf_groups.h"
#include "core/kernels/word_space.h"

namespace amici::detail {

struct PshufbCompactTable {
  // Byte k of entry m is the index of the k-th set bit of m; the unused
  // tail repeats the group's last index, which is never read back.
  alignas(64) std::uint8_t shuffle[256][8];
  std::uint8_t count[256];  // set bits of m
};

constexpr PshufbCompactTable make_pshufb_compact_table() {
  PshufbCompactTable table{};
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

inline constexpr PshufbCompactTable kPshufbCompact =
    make_pshufb_compact_table();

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

// Stores the 8-byte group in the low half of `group` less the bytes set
// in `drop`, 8 bytes at `put`; returns where what it kept ends.  The count
// is a table load: popcnt would need a dependency-breaking xor.
inline char* compress_group_by_pshufb(__m128i group, unsigned drop, char* put) {
  const unsigned keep = ~drop & 0xff;
  const __m128i control = _mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(kPshufbCompact.shuffle[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(put),
                   _mm_shuffle_epi8(group, control));
  return put + kPshufbCompact.count[keep];
}

// The same for a 16-byte block and its 16 drop bits.
inline char* compress_block_by_pshufb(__m128i block, unsigned drop, char* put) {
  put = compress_group_by_pshufb(block, drop & 0xff, put);
  return compress_group_by_pshufb(_mm_srli_si128(block, 8), drop >> 8, put);
}

// The CR LF output of the 8-byte group in the low half of `block` (the
// high half when kHigh), whose pattern is `pattern`: one pshufb of
// [group | "\r\n" x 4], 16 bytes stored at `put`; returns where the output
// ends.
template <bool kHigh>
inline char* expand_group_by_pshufb(__m128i block, unsigned pattern,
                                    char* put) {
  const std::uint8_t* entry = crlf_entry(pattern);
  const __m128i crlf = _mm_set1_epi16(0x0a0d);
  const __m128i source =
      kHigh ? _mm_unpackhi_epi64(block, crlf) : _mm_unpacklo_epi64(block, crlf);
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(put),
      _mm_shuffle_epi8(
          source, _mm_load_si128(reinterpret_cast<const __m128i*>(entry))));
  return put + entry[kCrlfLengthAt];
}

}  // namespace

}  // namespace amici::detail

#endif
