// The SSSE3 kernels: 16-byte registers, for processors without AVX2;
// whitespace, the LF compress and the CR LF groups by pshufb.
#include <tmmintrin.h>

#include <cstddef>

#include "core/kernels/kernel.h"
#include "core/kernels/stage.h"
#include "core/kernels/x86_pshufb.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

struct Ssse3 : detail::Sse2Blocks {
  // A CR LF step keeps its four blocks until its groups are out, and two
  // steps of them crowd even x86-64's registers: ahead it measured 8%
  // slower there.
  static constexpr bool classify_ahead(LineEnd line_end) {
    return detail::kX86ClassifyAhead && line_end == LineEnd::lf;
  }

  static Lanes whitespace(const Bytes& v) {
    const __m128i table = detail::whitespace_table();
    Lanes lanes;
    for (std::size_t b = 0; b < 4; ++b) {
      lanes.block[b] =
          _mm_cmpeq_epi8(_mm_shuffle_epi8(table, v.block[b]), v.block[b]);
    }
    return lanes;
  }

  static char* compress(const Bytes& v, detail::StepMask drop, char* put) {
    for (std::size_t b = 0; b < 4; ++b) {
      put = detail::compress_block_by_pshufb(v.block[b], block_bits(drop, b),
                                             put);
    }
    return put;
  }

  template <std::size_t g>
  static char* expand_group(const Bytes& v, unsigned pattern, char* put) {
    return detail::expand_group_by_pshufb<g % 2 == 1>(v.block[g / 2], pattern,
                                                      put);
  }
};

}  // namespace

extern const Kernel ssse3_kernel =
    detail::kernel_of<Ssse3, LineEnd::lf>("ssse3");
extern const Kernel ssse3_crlf_kernel =
    detail::kernel_of<Ssse3, LineEnd::crlf>("ssse3_crlf");

}  // namespace amici
