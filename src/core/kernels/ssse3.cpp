// The SSSE3 kernels: 16-byte registers, for processors without AVX2.  An
// LF step that drops bytes is compressed 8 bytes at a time through
// pshufb; the CR LF step is the table-driven one of x86_pshufb.h.
#include <tmmintrin.h>

#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/x86_pshufb.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

struct PshufbLanes {
  static __m128i whitespace(__m128i v) {
    return _mm_cmpeq_epi8(_mm_shuffle_epi8(detail::whitespace_table(), v), v);
  }
  static __m128i after(__m128i space, __m128i last) {
    return _mm_alignr_epi8(space, last, 15);
  }
};

struct Ssse3Lf : detail::Blocks16<LineEnd::lf, PshufbLanes> {
  static char* compress(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      put += detail::pshufb_compress_block(step.lines[b],
                                           block_bits(step.drop, b), put, 0);
    }
    return put;
  }
};

// The CR LF step's loads.
struct Ssse3Loads {
  static std::uint32_t whitespace(const char* at) {
    const auto low = static_cast<std::uint32_t>(
        _mm_movemask_epi8(PshufbLanes::whitespace(detail::load16(at))));
    const auto high = static_cast<std::uint32_t>(
        _mm_movemask_epi8(PshufbLanes::whitespace(detail::load16(at + 16))));
    return low | high << 16;
  }
  static void copy(const char* at, char* put) {
    __m128i bytes[4];
    for (std::size_t k = 0; k < 4; ++k) bytes[k] = detail::load16(at + 16 * k);
    for (std::size_t k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16 * k), bytes[k]);
    }
  }
};

}  // namespace

extern const Kernel ssse3_kernel = detail::x86_lf_kernel<Ssse3Lf>("ssse3");
extern const Kernel ssse3_crlf_kernel =
    detail::x86_text_kernel<detail::CrlfGroupSteps<Ssse3Loads>>("ssse3_crlf");

}  // namespace amici
