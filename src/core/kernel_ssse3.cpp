// The SSSE3 kernel: the AVX2 kernel's method with 16-byte registers, for
// processors without AVX2, among them many that run the 32-bit build.
// Steps that map byte for byte go out in plain stores; the others are
// packed 8 bytes at a time through pshufb.  Stores never overtake unread input
// nor pass out + n, for the reasons given in kernel_avx2.cpp.
#include <tmmintrin.h>

#include <cstdint>

#include "core/compact_table.h"
#include "core/kernel.h"
#include "core/kernel_x86.h"

namespace amici {
namespace {

using detail::put_group;

// All 0xff where the byte is whitespace, by a table of the whitespace
// byte for each low nibble; see kernel_avx2.cpp.
inline __m128i whitespace(__m128i v) {
  const __m128i table = _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n',
                                      '\v', '\f', '\r', 0, 0);
  return _mm_cmpeq_epi8(_mm_shuffle_epi8(table, v), v);
}

// The block's bytes with each whitespace byte made '\n', and the mask of
// its whitespace bytes.
inline __m128i lines_of(__m128i v, std::uint32_t* spaces) {
  const __m128i space = whitespace(v);
  *spaces = static_cast<std::uint32_t>(_mm_movemask_epi8(space));
  // SSE4.1's pblendvb is not to be had here.
  return _mm_or_si128(_mm_andnot_si128(space, v),
                      _mm_and_si128(space, _mm_set1_epi8('\n')));
}

AMICI_REALIGN_STACK
std::size_t squeeze_ssse3(const char* in, std::size_t n, char* out,
                          bool* in_word) {
  std::size_t kept = 0;
  std::size_t i = 0;
  std::uint64_t space_before = *in_word ? 0 : 1;
  // Four blocks per step, so that the branch predicts well; see
  // kernel_avx2.cpp.
  for (; n - i >= 64; i += 64) {
    __m128i lines[4];
    std::uint32_t block_spaces[4];
    for (std::size_t b = 0; b < 4; ++b) {
      lines[b] = lines_of(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16 * b)),
          &block_spaces[b]);
    }
    const std::uint64_t spaces =
        (block_spaces[0] | block_spaces[1] << 16) |
        static_cast<std::uint64_t>(block_spaces[2] | block_spaces[3] << 16)
            << 32;
    const std::uint64_t drop = spaces & ((spaces << 1) | space_before);
    space_before = spaces >> 63;
    if (drop == 0) {
      for (std::size_t b = 0; b < 4; ++b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept + 16 * b),
                         lines[b]);
      }
      kept += 64;
      continue;
    }
    const std::uint64_t keep = ~drop;
    for (std::size_t b = 0; b < 4; ++b) {
      const auto block_keep = static_cast<std::uint32_t>(keep >> (16 * b));
      kept = put_group(lines[b], block_keep & 0xff, out, kept);
      kept = put_group(_mm_srli_si128(lines[b], 8), (block_keep >> 8) & 0xff,
                       out, kept);
    }
  }
  bool word = space_before == 0;
  kept += portable_kernel.squeeze(in + i, n - i, out + kept, &word);
  *in_word = word;
  return kept;
}

}  // namespace

const Kernel ssse3_kernel = {"ssse3", squeeze_ssse3};

}  // namespace amici
