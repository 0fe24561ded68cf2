// The pieces the x86 kernels share, each compiled into every kernel with
// that kernel's instruction set: the Ctrl-Z search, and the shuffle
// controls that close up an 8-byte group's kept bytes or open it up for a
// '\n' in front of some of them, through pshufb.  BMI2 pext would do the
// closing up too, but it is microcoded and slow on AMD processors before
// Zen 3.
//
// Only the kernels include this, each compiled for its own instruction
// set; the functions have internal linkage so that each keeps its own
// copy, built with its own flags, and the linker cannot hand the AVX2 one
// to the SSSE3 kernel.
#ifndef AMICI_CORE_KERNELS_X86_PSHUFB_H
#define AMICI_CORE_KERNELS_X86_PSHUFB_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/kernels/kernel.h"
#include "core/kernels/x86.h"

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

// Stores the 8-byte group at the front of `group`, whose back half is
// '\n', with a '\n' in front of each byte whose bit is set in `insert`,
// at out + kept; returns the new kept.  Stores 16 bytes.
inline std::size_t put_inserting(__m128i group, unsigned insert, char* out,
                                 std::size_t kept) {
  const __m128i control = _mm_load_si128(
      reinterpret_cast<const __m128i*>(kInsertTable.shuffle[insert]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                   _mm_shuffle_epi8(group, control));
  return kept + kInsertTable.length[insert];
}

// The 16 bytes of `lines` less those whose bits are set in `drop`.
inline std::size_t put_closed_up(__m128i lines, unsigned drop, char* out,
                                 std::size_t kept) {
  const unsigned keep = ~drop;
  kept = put_group(lines, keep & 0xff, out, kept);
  return put_group(_mm_srli_si128(lines, 8), (keep >> 8) & 0xff, out, kept);
}

// The 16 bytes of `lines` with a '\n' in front of those whose bits are set
// in `insert`.
inline std::size_t put_opened_up(__m128i lines, unsigned insert, char* out,
                                 std::size_t kept) {
  const __m128i newline = _mm_set1_epi8('\n');
  kept = put_inserting(_mm_unpacklo_epi64(lines, newline), insert & 0xff, out,
                       kept);
  return put_inserting(_mm_unpackhi_epi64(lines, newline), (insert >> 8) & 0xff,
                       out, kept);
}

// The 16 bytes of `lines` of a CR LF kernel, less those set in `drop`, and
// with a '\n' in front of those set in `insert`.  Once a group is closed
// up, its bits of `insert` no longer line up with its bytes, so they are
// found again from the bytes: a '\n' goes in after each '\r' that no '\n'
// follows.  A dropped byte never comes between the two, since a '\r' is
// the first byte of its run of whitespace and the byte after it is kept;
// only the group's first byte is found from `insert`, its '\r' lying in
// the group before.
inline std::size_t put_closed_and_opened(__m128i lines, unsigned drop,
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
        put_inserting(_mm_unpacklo_epi64(packed, newline), opened, out, kept) -
        (8 - count);
  }
  return kept;
}

inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// How many bytes of data[0, size) come before the first Ctrl-Z: 64 bytes
// a step while there is none; the step that has one is looked at again 16
// bytes at a time.
inline std::size_t text_before_end(const char* data, std::size_t size) {
  const __m128i end = _mm_set1_epi8(kControlZ);
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(load16(data + i), end),
                                  _mm_cmpeq_epi8(load16(data + i + 16), end)),
                     _mm_or_si128(_mm_cmpeq_epi8(load16(data + i + 32), end),
                                  _mm_cmpeq_epi8(load16(data + i + 48), end)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= size; i += 16) {
    const auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(load16(data + i), end)));
    if (found != 0) return i + static_cast<unsigned>(__builtin_ctz(found));
  }
  return i + portable_text_before_end(data + i, size - i);
}

// Whether the bytes after a kernel's last step hold a Ctrl-Z.
inline bool holds_control_z(const char* rest, std::size_t size) {
  return size != 0 && std::memchr(rest, kControlZ, size) != nullptr;
}

// A Windows text file's squeeze_text() for a kernel that looks for the
// Ctrl-Z in the pass that squeezes (kFinding): only the list's last chunk,
// the one that holds it, is squeezed again (kPlain), up to the Ctrl-Z.
using SqueezeUntil = std::size_t (*)(const char* in, std::size_t n, char* out,
                                     bool* in_word, bool* found);
template <SqueezeUntil kFinding, SqueezeUntil kPlain>
AMICI_REALIGN_STACK std::size_t squeeze_text_in_pass(const char* in,
                                                     std::size_t n, char* out,
                                                     bool* in_word,
                                                     bool* ended) {
  const bool was_in_word = *in_word;
  const std::size_t kept = kFinding(in, n, out, in_word, ended);
  if (!*ended) return kept;
  *in_word = was_in_word;
  return kPlain(in, text_before_end(in, n), out, in_word, nullptr);
}

// The entries a kernel's table holds besides squeeze_text(): its squeeze,
// the pass that may look for a Ctrl-Z told not to, and the Ctrl-Z search.
template <SqueezeUntil kSqueeze>
AMICI_REALIGN_STACK std::size_t squeeze_only(const char* in, std::size_t n,
                                             char* out, bool* in_word) {
  return kSqueeze(in, n, out, in_word, nullptr);
}

AMICI_REALIGN_STACK inline std::size_t text_end_search(const char* data,
                                                       std::size_t size) {
  return text_before_end(data, size);
}

}  // namespace

}  // namespace amici::detail

#endif
