// The AVX2 kernel: classifies two 32-byte blocks per step.
//
// Where no whitespace byte follows another, each space byte follows a word
// byte and so becomes one '\n': the step maps byte for byte and goes out
// in plain stores.  That is the rule inside a long word.  A byte is dropped
// only where a space follows a space (a CR LF, a double space, a blank
// line), and in a list of names that is one byte in thirty or so: most
// blocks drop one or two bytes.  Such a block is closed up in registers:
// the bytes after the first drop are taken from the block moved down one
// byte, those after the second from it moved down two, each choice a blend
// with a mask cut from a sliding window of constants.  A block that drops
// more is packed 8 bytes at a time through pshufb and a table of shuffle
// controls.
//
// In place, every store lands at out + kept with kept no larger than the
// offset of the block just loaded, and ends inside that block's step, so
// no store overtakes input not yet read; whole steps only, so nothing is
// stored past out + n.
#include <immintrin.h>

#include <cstdint>

#include "core/compact_table.h"
#include "core/kernel.h"
#include "core/kernel_x86.h"

namespace amici {
namespace {

using detail::put_group;

// All 0xff where the byte is whitespace.  The table holds, at each low
// nibble, the one whitespace byte with that nibble (SP at 0, HT..CR at
// 9..13) or, where there is none, 0, which no byte with that nibble
// equals; pshufb gives 0 for the bytes 0x80..0xff, which equal no entry.
inline __m256i whitespace(__m256i v) {
  const __m256i table = _mm256_setr_epi8(
      ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0,  //
      ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// 64 bytes of 0 and then 32 of 0xff: the 32 bytes from kFrom + 64 - q
// are 0xff from byte q on.
alignas(64) constexpr std::uint8_t kFrom[96] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// 0xff in the bytes from `q` (0..64) on.
inline __m256i from_byte(std::size_t q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFrom + 64 - q));
}

// The position of the lowest set bit of `bits`, and `bits` without it;
// 64 for none.  A 32-bit build has only the 32-bit instructions, whose
// 32 for none the caller cannot tell from a bit past the block; it tells
// them apart itself.
#if defined(__x86_64__)
inline std::size_t lowest(std::uint64_t bits) { return _tzcnt_u64(bits); }
inline std::uint64_t without_lowest(std::uint64_t bits) {
  return _blsr_u64(bits);
}
inline std::size_t count(std::uint64_t bits) {
  return static_cast<std::size_t>(_mm_popcnt_u64(bits));
}
#else
inline std::size_t lowest(std::uint64_t bits) {
  const auto low = static_cast<std::uint32_t>(bits);
  return low != 0 ? _tzcnt_u32(low) : 64;
}
inline std::uint64_t without_lowest(std::uint64_t bits) {
  return _blsr_u32(static_cast<std::uint32_t>(bits));
}
inline std::size_t count(std::uint64_t bits) {
  return static_cast<unsigned>(
      _mm_popcnt_u32(static_cast<std::uint32_t>(bits)));
}
#endif

// Stores the block less the (at most two) bytes set in `drop`; `rest` is
// `drop` without its lowest bit.
inline char* put_sparse(__m256i lines, std::uint64_t drop, std::uint64_t rest,
                        char* out) {
  const __m256i high = _mm256_permute2x128_si256(lines, lines, 0x81);
  const __m256i down1 = _mm256_alignr_epi8(high, lines, 1);
  const __m256i down2 = _mm256_alignr_epi8(high, lines, 2);
  // With no drop both blends take nothing, and with one the second does.
  const std::size_t first = lowest(drop);
  const std::size_t second = lowest(rest) - 1;
  __m256i packed = _mm256_blendv_epi8(lines, down1, from_byte(first));
  packed = _mm256_blendv_epi8(packed, down2, from_byte(second));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return out + 32 - count(drop);
}

// Packs the bytes of a 32-byte block whose bits are clear in `drop`, 8
// at a time.  Kept out of the loop, whose registers it would crowd.
__attribute__((noinline)) std::size_t put_dense(__m256i lines,
                                                std::uint32_t drop, char* out,
                                                std::size_t kept) {
  const std::uint32_t keep = ~drop;
  const __m128i low = _mm256_castsi256_si128(lines);
  const __m128i high = _mm256_extracti128_si256(lines, 1);
  kept = put_group(low, keep & 0xff, out, kept);
  kept = put_group(_mm_srli_si128(low, 8), (keep >> 8) & 0xff, out, kept);
  kept = put_group(high, (keep >> 16) & 0xff, out, kept);
  return put_group(_mm_srli_si128(high, 8), keep >> 24, out, kept);
}

inline char* put_block(__m256i lines, std::uint32_t drop, char* out) {
  // More than two drops in a block is rare in a list of names, so this
  // branch predicts well there.
  const std::uint64_t rest = without_lowest(drop);
  if (without_lowest(rest) != 0) return out + put_dense(lines, drop, out, 0);
  return put_sparse(lines, drop, rest, out);
}

AMICI_REALIGN_STACK
std::size_t squeeze_avx2(const char* in, std::size_t n, char* out,
                         bool* in_word) {
  const __m256i newline = _mm256_set1_epi8('\n');
  char* put = out;
  // The last step's whitespace; its top bit stands for the byte before
  // the first step: set unless that was a word byte, so that leading
  // whitespace vanishes.
  std::uint64_t last_spaces = *in_word ? 0 : std::uint64_t{1} << 63;
  const char* const steps_end = in + n / 64 * 64;
  const char* at = in;
  for (; at != steps_end; at += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i v1 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    const __m256i space0 = whitespace(v0);
    const __m256i space1 = whitespace(v1);
    const __m256i lines0 = _mm256_blendv_epi8(v0, newline, space0);
    const __m256i lines1 = _mm256_blendv_epi8(v1, newline, space1);
    const std::uint64_t spaces =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(space0)) |
        static_cast<std::uint64_t>(
            static_cast<std::uint32_t>(_mm256_movemask_epi8(space1)))
            << 32;
    const std::uint64_t drop = spaces & ((spaces << 1) | (last_spaces >> 63));
    last_spaces = spaces;
    if (drop == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), lines0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), lines1);
      put += 64;
      continue;
    }
    put = put_block(lines0, static_cast<std::uint32_t>(drop), put);
    put = put_block(lines1, static_cast<std::uint32_t>(drop >> 32), put);
  }
  std::size_t kept = static_cast<std::size_t>(put - out);
  bool word = (last_spaces >> 63) == 0;
  kept += portable_kernel.squeeze(at, n - static_cast<std::size_t>(at - in),
                                  put, &word);
  *in_word = word;
  return kept;
}

}  // namespace

const Kernel avx2_kernel = {"avx2", squeeze_avx2};

}  // namespace amici
