// The SSSE3 kernels: 16-byte registers, for processors without AVX2.  A
// step that drops or inserts bytes is compressed (and for CR LF expanded)
// 8 bytes at a time through pshufb.
#include <tmmintrin.h>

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

template <LineEnd kLineEnd>
struct Ssse3Isa : detail::Blocks16<kLineEnd, PshufbLanes> {
  using Base = detail::Blocks16<kLineEnd, PshufbLanes>;
  using Step = typename Base::Step;

  static char* compress(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < Base::kBlocks; ++b) {
      put += detail::compress_block(step.lines[b],
                                    Base::block_bits(step.drop, b), put, 0);
    }
    return put;
  }

  static char* expand(const char* /*at*/, const Step& step, char* put) {
    for (std::size_t b = 0; b < Base::kBlocks; ++b) {
      const unsigned insert = Base::block_bits(step.insert, b);
      if (step.drop == 0) {
        put += detail::expand_block(step.lines[b], insert, put, 0);
      } else {
        put += detail::compress_expand_block(
            step.lines[b], Base::block_bits(step.drop, b), insert, put, 0);
      }
    }
    return put;
  }
};

}  // namespace

extern const Kernel ssse3_kernel = detail::x86_lf_kernel<Ssse3Isa>("ssse3");
extern const Kernel ssse3_crlf_kernel =
    detail::x86_text_kernel<Ssse3Isa>("ssse3_crlf");

}  // namespace amici
