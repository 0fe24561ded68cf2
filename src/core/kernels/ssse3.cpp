// The SSSE3 kernels: the AVX2 kernels' method with 16-byte registers, for
// processors without AVX2, among them many that run the 32-bit build.
// Steps that map byte for byte go out in plain stores; the others are
// closed up (and, for CR LF, opened up) 8 bytes at a time through pshufb.
// Stores never overtake unread input nor pass the output's room, for the
// reasons given in kernel_avx2.cpp.
//
// A step is as wide as the processor's word, so that its whitespace mask
// is one register: 64 bytes on x86-64, 32 on i686, where a 64-bit mask
// would take two registers and the 8 vector registers would not hold four
// blocks besides the constants.
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/kernels/x86_pshufb.h"
#include "core/kernels/kernel.h"
#include "core/kernels/bytes.h"
#include "core/kernels/x86.h"

namespace amici {
namespace {

using detail::holds_control_z;
using detail::put_closed_and_opened;
using detail::put_closed_up;
using detail::put_opened_up;

using Mask =
    std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
constexpr unsigned kStep = 8 * sizeof(Mask);
constexpr unsigned kBlocks = kStep / 16;

// A step's blocks less the bytes set in `drop`, and for CR LF with a '\n'
// in front of those set in `insert`, at `put`; returns where they end.
template <LineEnd kLineEnd>
inline char* put_step(const __m128i (&lines)[kBlocks], Mask drop, Mask insert,
                      char* put) {
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const auto block_drop = static_cast<unsigned>(drop >> (16 * b)) & 0xffff;
    const auto block_insert =
        static_cast<unsigned>(insert >> (16 * b)) & 0xffff;
    if constexpr (kLineEnd == LineEnd::lf) {
      put += put_closed_up(lines[b], block_drop, put, 0);
    } else if (drop == 0) {
      put += put_opened_up(lines[b], block_insert, put, 0);
    } else {
      put += put_closed_and_opened(lines[b], block_drop, block_insert, put, 0);
    }
  }
  return put;
}

// A block's bytes with each whitespace byte (set in `space`) made its
// line-end byte; for CR LF `last_space` is the block before's whitespace,
// and becomes this one's.
template <LineEnd kLineEnd>
inline __m128i block_lines(__m128i v, __m128i space, __m128i* last_space) {
  __m128i ends = _mm_set1_epi8('\n');
  if constexpr (kLineEnd == LineEnd::crlf) {
    // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
    const __m128i after_space = _mm_alignr_epi8(space, *last_space, 15);
    *last_space = space;
    ends = _mm_xor_si128(_mm_set1_epi8('\r'),
                         _mm_and_si128(after_space, _mm_set1_epi8(7)));
  }
  // SSE4.1's pblendvb is not to be had here.
  return _mm_or_si128(_mm_andnot_si128(space, v), _mm_and_si128(space, ends));
}

// A step that maps byte for byte, stored as it is.
inline void put_whole(const __m128i (&lines)[kBlocks], char* put) {
  for (std::size_t b = 0; b < kBlocks; ++b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16 * b), lines[b]);
  }
}

// With kFindControlZ, also says in *found whether in[0, n) holds a
// Ctrl-Z: one compare more per block.  On x86-64 the compares gather in a
// register, looked at after the loop; on i686, whose registers are few,
// a step that holds one ends the call at once, its result unused:
// squeeze_text() squeezes again, up to the Ctrl-Z.
//
// The loop carries an input and an output pointer, as the AVX2 loop does:
// on i686 an output offset beside the output pointer, and a count beside
// the input pointer, left too few general registers, and the offset went
// from step to step through the stack.
template <LineEnd kLineEnd, bool kFindControlZ>
AMICI_REALIGN_STACK std::size_t squeeze_ssse3(const char* in, std::size_t n,
                                              char* out, bool* in_word,
                                              [[maybe_unused]] bool* found) {
  const __m128i table = detail::whitespace_table();
  char* put = out;
  // The last step's whitespace; its top bits stand for the bytes before
  // the first step: set unless that was a word byte, so that leading
  // whitespace vanishes.
  Mask last = *in_word ? 0 : ~Mask{0};
  // For CR LF, the last block's whitespace, for the byte before each byte;
  // before the first block it matters only after a word byte.
  __m128i last_space = _mm_setzero_si128();
  const char* const steps_end = in + n / kStep * kStep;
  const char* at = in;
  [[maybe_unused]] __m128i control_z = _mm_setzero_si128();
  for (; at != steps_end; at += kStep) {
    __m128i lines[kBlocks];
    Mask spaces = 0;
    if constexpr (kBlocks == 2) control_z = _mm_setzero_si128();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m128i v = detail::load16(at + 16 * b);
      const __m128i space = _mm_cmpeq_epi8(_mm_shuffle_epi8(table, v), v);
      if constexpr (kFindControlZ) {
        control_z = _mm_or_si128(control_z,
                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(kControlZ)));
      }
      spaces |= static_cast<Mask>(
                    static_cast<std::uint32_t>(_mm_movemask_epi8(space)))
                << (16 * b);
      lines[b] = block_lines<kLineEnd>(v, space, &last_space);
    }
    if constexpr (kFindControlZ && kBlocks == 2) {
      if (_mm_movemask_epi8(control_z) != 0) [[unlikely]] {
        *found = true;
        return 0;
      }
    }
    const Mask after_space = (spaces << 1) | (last >> (kStep - 1));
    Mask drop = spaces & after_space;
    Mask insert = 0;
    if constexpr (kLineEnd == LineEnd::crlf) {
      const Mask after_two = (spaces << 2) | (last >> (kStep - 2));
      drop &= after_two;
      insert = ~spaces & after_space & ~after_two;
    }
    last = spaces;
    if ((drop | insert) == 0) {
      put_whole(lines, put);
      put += kStep;
      continue;
    }
    put = put_step<kLineEnd>(lines, drop, insert, put);
  }
  if constexpr (kFindControlZ) {
    *found = _mm_movemask_epi8(control_z) != 0 ||
             holds_control_z(at, n - static_cast<std::size_t>(at - in));
  }
  return static_cast<std::size_t>(put - out) +
         detail::end_squeeze<kLineEnd>(
             at, n - static_cast<std::size_t>(at - in), put, in_word,
             {(last >> (kStep - 1)) != 0, ((last >> (kStep - 2)) & 1) != 0});
}

}  // namespace

const Kernel ssse3_kernel = {
    "ssse3", detail::squeeze_only<squeeze_ssse3<LineEnd::lf, false>>,
    LineEnd::lf, detail::text_end_search, nullptr};
const Kernel ssse3_crlf_kernel = {
    "ssse3_crlf", detail::squeeze_only<squeeze_ssse3<LineEnd::crlf, false>>,
    LineEnd::crlf, detail::text_end_search,
    detail::squeeze_text_in_pass<squeeze_ssse3<LineEnd::crlf, true>,
                                 squeeze_ssse3<LineEnd::crlf, false>>};

}  // namespace amici
