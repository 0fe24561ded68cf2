// The x86 kernels' pshufb code (SSSE3 and up): whitespace by table, the
// shuffle controls that compress an 8-byte group for LF, and the CR LF
// step that the SSSE3 and AVX2 kernels share but for their classify.
// Internal linkage, as in x86_sse2.h.
#ifndef AMICI_CORE_KERNELS_X86_PSHUFB_H
#define AMICI_CORE_KERNELS_X86_PSHUFB_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/word_space.h"
#include "core/kernels/x86_sse2.h"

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

// In CR LF a byte's fate hangs on its own whitespace bit and on the two
// before it: a word byte is kept, with a '\n' in front when it follows a
// lone separator; whitespace after a word byte becomes '\r', after one
// whitespace byte '\n', and after two it is dropped.  So an 8-byte
// group's whole output is one pshufb of [the group | "\r\n" x 4] by a
// control chosen with 10 bits: bits 2..9 the group's whitespace, bit 1 the
// byte before's, bit 0 the byte before that's.
struct CrlfGroupTable {
  // Entry w is the 16 bytes from byte 16 * w: the control's output bytes,
  // then 0x80 up to byte 15, which holds how many there are.  A group puts
  // out at most 12 (a '\n' before each of four word bytes), so byte 15 is
  // never one of them.  One flat array, so that an entry is found from its
  // byte offset alone.
  alignas(64) std::uint8_t bytes[1024 * 16];
};

inline constexpr std::uint8_t kCrlfReturnAt = 8;   // '\r' in the source
inline constexpr std::uint8_t kCrlfNewlineAt = 9;  // '\n'
inline constexpr unsigned kCrlfLengthAt = 15;

constexpr CrlfGroupTable make_crlf_group_table() {
  CrlfGroupTable table{};
  for (unsigned w = 0; w < 1024; ++w) {
    const std::size_t entry = std::size_t{16} * w;
    bool previous = (w & 2) != 0;
    bool second = (w & 1) != 0;
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const bool space = ((w >> (2 + i)) & 1) != 0;
      if (!space) {
        if (previous && !second) table.bytes[entry + k++] = kCrlfNewlineAt;
        table.bytes[entry + k++] = static_cast<std::uint8_t>(i);
      } else if (!previous) {
        table.bytes[entry + k++] = kCrlfReturnAt;
      } else if (!second) {
        table.bytes[entry + k++] = kCrlfNewlineAt;
      }
      second = previous;
      previous = space;
    }
    table.bytes[entry + kCrlfLengthAt] = static_cast<std::uint8_t>(k);
    for (; k < kCrlfLengthAt; ++k) table.bytes[entry + k] = 0x80;
  }
  return table;
}

inline constexpr CrlfGroupTable kCrlfGroups = make_crlf_group_table();

constexpr bool crlf_lengths_fit() {
  for (unsigned w = 0; w < 1024; ++w) {
    if (kCrlfGroups.bytes[16 * w + kCrlfLengthAt] > 12) return false;
  }
  return true;
}
static_assert(crlf_lengths_fit(), "a group's output reaches its length byte");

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
inline std::size_t pshufb_compress_group(__m128i group, unsigned keep,
                                         char* out, std::size_t kept) {
  const __m128i control = _mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(kPshufbCompact.shuffle[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kept),
                   _mm_shuffle_epi8(group, control));
  return kept + kPshufbCompact.count[keep];
}

// Compresses a 16-byte block to the bytes not set in `drop`.
inline std::size_t pshufb_compress_block(__m128i lines, unsigned drop,
                                         char* out, std::size_t kept) {
  const unsigned keep = ~drop;
  kept = pshufb_compress_group(lines, keep & 0xff, out, kept);
  return pshufb_compress_group(_mm_srli_si128(lines, 8), (keep >> 8) & 0xff,
                               out, kept);
}

// Stores the output of the group in the low half of `group` (its high
// half "\r\n" x 4) whose table entry starts `offset` bytes in, 16 bytes at
// `put`; returns where its output ends.
inline char* expand_crlf_group(__m128i group, std::uint32_t offset, char* put) {
  const std::uint8_t* entry = kCrlfGroups.bytes + offset;
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(put),
      _mm_shuffle_epi8(
          group, _mm_load_si128(reinterpret_cast<const __m128i*>(entry))));
  return put + entry[kCrlfLengthAt];
}

// The four groups of the 32 bytes at `at`, whose whitespace is `spaces`
// after the two bytes `before` (as in a table index).  A group's entry
// starts at 16 times bits [8g - 2, 8g + 8) of [before | spaces].
inline char* expand_crlf_half(const char* at, std::uint32_t spaces,
                              std::uint32_t before, char* put) {
  const __m128i crlf = _mm_set1_epi16(0x0a0d);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
  put = expand_crlf_group(_mm_unpacklo_epi64(low, crlf),
                          ((spaces << 6) | (before << 4)) & 0x3ff0, put);
  put = expand_crlf_group(_mm_unpackhi_epi64(low, crlf), (spaces >> 2) & 0x3ff0,
                          put);
  put = expand_crlf_group(_mm_unpacklo_epi64(high, crlf),
                          (spaces >> 10) & 0x3ff0, put);
  return expand_crlf_group(_mm_unpackhi_epi64(high, crlf),
                           (spaces >> 18) & 0x3ff0, put);
}

// The CR LF step of the pshufb kernels, for the driver: 64 bytes, whose
// whitespace is two 32-bit masks on either register width.  `Loads` is
// what the kernels differ in:
//   Loads::whitespace(at)   the whitespace mask of the 32 bytes at `at`
//   Loads::copy(at, put)    the 64 bytes at `at` stored at `put`
// A step with no whitespace, and no '\n' owed to a lone separator at the
// end of the step before, is stored as it is; any other goes through the
// table a group at a time, reloaded from its input.
template <class Loads>
struct CrlfGroupSteps {
  static constexpr LineEnd kLineEnd = LineEnd::crlf;
  static constexpr std::size_t kStep = 64;
  // Ahead, the classified step waits in registers that i686 does not have.
  static constexpr bool kClassifyAhead = false;
  static constexpr bool kStoreWholeSteps = true;

  // The whitespace of the step's last two bytes, as in a table index: bit
  // 1 the last byte's.  Before the first step, both set unless that was a
  // word byte, so that leading whitespace vanishes.
  struct State {
    std::uint32_t before;
  };
  struct Step {
    std::uint32_t low;   // whitespace of bytes 0..31
    std::uint32_t high;  // of bytes 32..63
    std::uint32_t before;
  };

  static State start(bool in_word) { return {in_word ? 0u : 3u}; }

  static Step classify(const char* at, State* state) {
    const Step step = {Loads::whitespace(at), Loads::whitespace(at + 32),
                       state->before};
    state->before = step.high >> 30;
    return step;
  }

  // Before == 2: the byte before was a lone separator, whose '\n' is owed.
  static bool whole(const Step& step) {
    return (step.low | step.high) == 0 && step.before != 2;
  }

  static void store(const char* at, const Step& /*step*/, char* put) {
    Loads::copy(at, put);
  }

  static char* expand(const char* at, const Step& step, char* put) {
    put = expand_crlf_half(at, step.low, step.before, put);
    return expand_crlf_half(at + 32, step.high, step.low >> 30, put);
  }

  static Before tail(const State& state) {
    return {(state.before & 2) != 0, (state.before & 1) != 0};
  }
};

}  // namespace

}  // namespace amici::detail

#endif
