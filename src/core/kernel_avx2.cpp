// The AVX2 kernel: classifies two 32-byte blocks per step.
//
// Where no whitespace byte follows another, each space byte follows a word
// byte and so becomes one '\n': the step maps byte for byte and goes out
// in plain stores.  That is the rule inside a long word, and common in a
// list of single-spaced names.  A step where a space follows a space (a
// CR LF, a double space, a blank line) drops bytes, and is packed 8 bytes
// at a time through pshufb and a table of shuffle controls.
//
// In place, every store lands at out + kept with kept no larger than the
// offset of the step just loaded, and ends inside that step, so no store
// overtakes input not yet read; whole steps only, so nothing is stored
// past out + n.
#include <immintrin.h>

#include <cstdint>

#include "core/compact_table.h"
#include "core/kernel.h"
#include "core/kernel_x86.h"

namespace amici {
namespace {

using detail::put_group;

// All 0xff where the byte is whitespace.  HT..CR (9..13) are moved to the
// bottom of the signed range, where they are the only bytes below -123.
inline __m256i whitespace(__m256i v) {
  const __m256i moved =
      _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - 9)));
  const __m256i control = _mm256_cmpgt_epi8(_mm256_set1_epi8(-123), moved);
  return _mm256_or_si256(control, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
}

// Packs the bytes of a 32-byte block whose bits are set in `keep`.
inline std::size_t put_block(__m256i lines, std::uint32_t keep, char* out,
                             std::size_t kept) {
  const __m128i low = _mm256_castsi256_si128(lines);
  const __m128i high = _mm256_extracti128_si256(lines, 1);
  kept = put_group(low, keep & 0xff, out, kept);
  kept = put_group(_mm_srli_si128(low, 8), (keep >> 8) & 0xff, out, kept);
  kept = put_group(high, (keep >> 16) & 0xff, out, kept);
  return put_group(_mm_srli_si128(high, 8), keep >> 24, out, kept);
}

AMICI_REALIGN_STACK
std::size_t squeeze_avx2(const char* in, std::size_t n, char* out,
                         bool* in_word) {
  const __m256i newline = _mm256_set1_epi8('\n');
  std::size_t kept = 0;
  std::size_t i = 0;
  // 1 when the byte before the block is whitespace, or there is none and
  // leading whitespace is to vanish.
  std::uint64_t space_before = *in_word ? 0 : 1;
  // Two blocks per step: in a list of names about a third of 32-byte
  // blocks map byte for byte, at random, so a branch per block would be
  // mispredicted all the time; a 64-byte step that maps byte for byte is
  // rare in names and the rule in a long word, so its branch predicts well.
  for (; n - i >= 64; i += 64) {
    const __m256i v0 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i v1 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
    const __m256i space0 = whitespace(v0);
    const __m256i space1 = whitespace(v1);
    const __m256i lines0 = _mm256_blendv_epi8(v0, newline, space0);
    const __m256i lines1 = _mm256_blendv_epi8(v1, newline, space1);
    const std::uint64_t spaces =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(space0)) |
        static_cast<std::uint64_t>(
            static_cast<std::uint32_t>(_mm256_movemask_epi8(space1)))
            << 32;
    const std::uint64_t drop = spaces & ((spaces << 1) | space_before);
    space_before = spaces >> 63;
    if (drop == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kept), lines0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kept + 32), lines1);
      kept += 64;
      continue;
    }
    const std::uint64_t keep = ~drop;
    kept = put_block(lines0, static_cast<std::uint32_t>(keep), out, kept);
    kept = put_block(lines1, static_cast<std::uint32_t>(keep >> 32), out, kept);
  }
  bool word = space_before == 0;
  kept += portable_kernel.squeeze(in + i, n - i, out + kept, &word);
  *in_word = word;
  return kept;
}

}  // namespace

const Kernel avx2_kernel = {"avx2", squeeze_avx2};

}  // namespace amici
