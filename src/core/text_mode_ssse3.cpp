// Text mode's two steps 16 bytes at a time; needs SSSE3 (pshufb).
#include <tmmintrin.h>

#include "core/kernel_x86.h"
#include "core/text_mode.h"

namespace amici {
namespace {

// For each set of LF positions among 8 bytes (bit b for byte b), the
// shuffle control that puts a CR in front of each of those LFs, taking
// the CR from byte 8 of the source, and the length of the result.
struct CrlfTables {
  unsigned char shuffle[256][16];
  unsigned char length[256];
};

constexpr CrlfTables make_crlf_tables() {
  CrlfTables tables{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned length = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      if ((mask >> byte & 1) != 0) tables.shuffle[mask][length++] = 8;
      tables.shuffle[mask][length++] = static_cast<unsigned char>(byte);
    }
    tables.length[mask] = static_cast<unsigned char>(length);
    for (; length < 16; ++length) tables.shuffle[mask][length] = 0x80;
  }
  return tables;
}

alignas(16) constexpr CrlfTables kCrlf = make_crlf_tables();

__m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

AMICI_REALIGN_STACK std::size_t ssse3_text_before_end(const char* data,
                                                      std::size_t size) {
  const __m128i end = _mm_set1_epi8(kEndOfText);
  std::size_t i = 0;
  // 64 bytes a step while there is none; the step that has one is looked
  // at again 16 bytes at a time.
  for (; i + 64 <= size; i += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(load(data + i), end),
                                  _mm_cmpeq_epi8(load(data + i + 16), end)),
                     _mm_or_si128(_mm_cmpeq_epi8(load(data + i + 32), end),
                                  _mm_cmpeq_epi8(load(data + i + 48), end)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= size; i += 16) {
    const unsigned found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(load(data + i), end)));
    if (found != 0) return i + static_cast<unsigned>(__builtin_ctz(found));
  }
  return i + portable_text_mode.text_before_end(data + i, size - i);
}

AMICI_REALIGN_STACK std::size_t ssse3_put_crlf_line_ends(const char* in,
                                                         std::size_t size,
                                                         char* out) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  char* const start = out;
  std::size_t i = 0;
  // Each half of 16 bytes becomes 8 to 16 bytes.  A store of 16 never
  // reaches past out + 2 * size: the output is at most twice the input
  // before it, and 16 more input bytes are still to come.
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = load(in + i);
    const unsigned lfs =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    if (lfs == 0) {
      store(out, bytes);
      out += 16;
      continue;
    }
    const unsigned low = lfs & 0xff;
    const unsigned high = lfs >> 8;
    store(out, _mm_shuffle_epi8(_mm_unpacklo_epi64(bytes, cr),
                                load(kCrlf.shuffle[low])));
    out += kCrlf.length[low];
    store(out, _mm_shuffle_epi8(_mm_unpackhi_epi64(bytes, cr),
                                load(kCrlf.shuffle[high])));
    out += kCrlf.length[high];
  }
  out += portable_text_mode.put_crlf_line_ends(in + i, size - i, out);
  return static_cast<std::size_t>(out - start);
}

}  // namespace

extern const TextMode ssse3_text_mode;
const TextMode ssse3_text_mode = {"ssse3", ssse3_text_before_end,
                                  ssse3_put_crlf_line_ends};

}  // namespace amici
