// The AVX2 kernels: 32-byte blocks, one or two a step (i686, x86-64).
//
// A byte is dropped where whitespace follows whitespace; in a list of
// names most blocks drop one or two bytes.  A block is compressed in
// registers by blends with the block moved down one byte, two, and so on.
// On x86-64 the LF step has no branch on what it drops: every block takes
// three blends, so that fresh data costs no mispredictions.  The other
// forms store a step that drops nothing as it is.  For CR LF the '\n' owed
// to a lone separator is put in 8 bytes at a time through pshufb.
// docs/performance.md tells how each choice measured.
#include <immintrin.h>

#include <cstdint>

#include "core/kernels/kernel.h"
#include "core/kernels/step_driver.h"
#include "core/kernels/x86.h"
#include "core/kernels/x86_pshufb.h"
#include "core/kernels/x86_sse2.h"

namespace amici {
namespace {

using detail::kI686Form;
using Mask = detail::X86Mask;
constexpr unsigned kStep = detail::kX86Step;
constexpr unsigned kBlocks = kStep / 32;
// Blocks that drop more than this go through the table in the x86-64 LF
// step: 0.2% of a list of names', 2% of the varied list's.
constexpr unsigned kBlends = 3;

// All 0xff where the byte is whitespace (see word_space.h); pshufb gives 0
// for the bytes 0x80..0xff, which equal no entry.
inline __m256i whitespace(__m256i v, __m256i table) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// 63 bytes of 0, 64 of 0xff, 0 again: the 32 bytes from kFrom + (q ^ 63)
// are 0xff from byte q on (q <= 63), none for q = 64.  q ^ 63 equals
// 63 - q there and is one instruction.
struct FromTable {
  alignas(64) std::uint8_t bytes[63 + 64 + 32 + 3];
};
constexpr FromTable make_from_table() {
  FromTable table{};
  for (std::size_t k = 63; k < 63 + 64; ++k) table.bytes[k] = 0xff;
  return table;
}
constexpr FromTable kFrom = make_from_table();

// 0xff in the bytes from `q` - kBack on (q 0..64, 64 for none; kBack 0..3).
// The empty asm keeps g++ from folding the load into a compare with a
// zero register that it sets up again in every block.
template <std::size_t kBack = 0>
inline __m256i from_byte(std::size_t q) {
  __m256i mask = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(kFrom.bytes + (q ^ 63) + kBack));
  asm("" : "+x"(mask));
  return mask;
}

// The lowest set bit's position, in registers of the processor's width (64
// for none on x86-64, 32 on i686, where a block is the whole step).  tzcnt
// written out: g++ puts a dependency-breaking xor before each one.
inline std::size_t lowest(Mask bits) {
  std::size_t position = 0;
  asm("tzcnt {%1, %0|%0, %1}" : "=r"(position) : "r"(bits));
  return position;
}
#if defined(__x86_64__)
inline Mask without_lowest(Mask bits) { return _blsr_u64(bits); }
// popcnt written out too, for the same xor.
inline std::size_t count(Mask bits) {
  std::size_t set = 0;
  asm("popcnt {%1, %0|%0, %1}" : "=r"(set) : "r"(bits));
  return set;
}
#else
inline Mask without_lowest(Mask bits) { return _blsr_u32(bits); }
inline std::size_t count(Mask bits) {
  return static_cast<unsigned>(_mm_popcnt_u32(bits));
}
#endif

// Compresses the 32-byte block at `in` through the pshufb table, 8 bytes
// at a time.  Out of line, and the block loaded again from the input,
// which no store has reached yet: that spares the loop a register.
__attribute__((noinline)) std::size_t compress_by_table(const char* in,
                                                        std::uint32_t drop,
                                                        char* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i table = _mm256_broadcastsi128_si256(detail::whitespace_table());
  const __m256i lines =
      _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), whitespace(v, table));
  const std::size_t kept = detail::compress_block(_mm256_castsi256_si128(lines),
                                                  drop & 0xffff, out, 0);
  return detail::compress_block(_mm256_extracti128_si256(lines, 1), drop >> 16,
                                out, kept);
}

// A CR LF block compressed and expanded.  Runs of three whitespace bytes
// are rare in a list of names; out of line, to spare the loop's registers.
__attribute__((noinline)) std::size_t compress_expand(__m256i lines,
                                                      std::uint32_t drop,
                                                      std::uint32_t insert,
                                                      char* out) {
  const std::size_t kept = detail::compress_expand_block(
      _mm256_castsi256_si128(lines), drop & 0xffff, insert & 0xffff, out, 0);
  return detail::compress_expand_block(_mm256_extracti128_si256(lines, 1),
                                       drop >> 16, insert >> 16, out, kept);
}

// `packed` with the bytes from the kShift-th drop, at `q`, on taken from
// the block `lines` (upper half `high`) moved down kShift bytes.
template <int kShift>
inline __m256i blend_from(__m256i packed, __m256i lines, __m256i high,
                          std::size_t q) {
  return _mm256_blendv_epi8(packed, _mm256_alignr_epi8(high, lines, kShift),
                            from_byte<kShift - 1>(q));
}

// Compresses a block by blends, as the i686 LF form does: the bytes after
// the first drop come from the block moved down one byte, those after the
// second from it moved down two.  A blend past the last drop takes
// nothing, or bytes past what the block keeps.  A block that drops more
// goes through the table, which measured faster there than more blends.
inline char* compress_by_blends(const char* in, __m256i lines, Mask drop,
                                char* out) {
  const Mask rest = without_lowest(drop);
  const __m256i high = _mm256_permute2x128_si256(lines, lines, 0x81);
  __m256i packed = blend_from<1>(lines, lines, high, lowest(drop));
  packed = blend_from<2>(packed, lines, high, lowest(rest));
  if (without_lowest(rest) != 0) {
    return out + compress_by_table(in, static_cast<std::uint32_t>(drop), out);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return out + 32 - count(drop);
}

// The same with kBlends blends whatever the block drops, for a block that
// drops no more; returns the block closed up.
inline __m256i compress_by_every_blend(__m256i lines, Mask drop) {
  const Mask rest = without_lowest(drop);
  const __m256i high = _mm256_permute2x128_si256(lines, lines, 0x81);
  __m256i packed = blend_from<1>(lines, lines, high, lowest(drop));
  packed = blend_from<2>(packed, lines, high, lowest(rest));
  static_assert(kBlends == 3);
  return blend_from<3>(packed, lines, high, lowest(without_lowest(rest)));
}

// A step of the x86-64 LF form with a block that drops more than
// kBlends bytes, both blocks through the table.
[[maybe_unused]] __attribute__((noinline)) char* compress_step_by_table(
    const char* at, Mask drop0, Mask drop1, char* put) {
  put += compress_by_table(at, static_cast<std::uint32_t>(drop0), put);
  return put +
         compress_by_table(at + 32, static_cast<std::uint32_t>(drop1), put);
}

// The top bits of a block's 32 bytes, in the low bits of a mask.
inline Mask bits_of(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

// Expands an 8-byte group (back half '\n') at `at`; stores 16 bytes.
inline void expand_group_at(__m128i group, unsigned insert, char* at) {
  const __m128i control = _mm_load_si128(
      reinterpret_cast<const __m128i*>(detail::kInsertTable.shuffle[insert]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   _mm_shuffle_epi8(group, control));
}

// Expands a CR LF block, each group's place counted by popcnt rather than
// from the lengths of the groups before it: on i686 stores whose places
// come late hold up the loop.
[[maybe_unused]] inline char* expand_by_popcnt(__m256i lines,
                                               std::uint32_t insert,
                                               char* put) {
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i low = _mm256_castsi256_si128(lines);
  const __m128i high = _mm256_extracti128_si256(lines, 1);
  expand_group_at(_mm_unpacklo_epi64(low, newline), insert & 0xff, put);
  expand_group_at(_mm_unpackhi_epi64(low, newline), (insert >> 8) & 0xff,
                  put + 8 + count(insert & 0xff));
  expand_group_at(_mm_unpacklo_epi64(high, newline), (insert >> 16) & 0xff,
                  put + 16 + count(insert & 0xffff));
  expand_group_at(_mm_unpackhi_epi64(high, newline), insert >> 24,
                  put + 24 + count(insert & 0xffffff));
  return put + 32 + count(insert);
}

template <LineEnd kLineEndOfKernel>
struct Avx2Isa {
  static constexpr LineEnd kLineEnd = kLineEndOfKernel;
  static constexpr std::size_t kStep = ::amici::kStep;
  // The x86-64 LF form: drop masks from the vector unit, every block
  // compressed by blends, the next step classified before this one is
  // compressed.  In a list of names a step that drops nothing is one in
  // eight, too few to branch on.
  static constexpr bool kBranchFree = kLineEnd == LineEnd::lf && !kI686Form;
  static constexpr bool kClassifyAhead = kBranchFree;
  static constexpr bool kStoreWholeSteps = !kBranchFree;

  struct State {
    // The last step's whitespace (CR LF on i686 only); before the first
    // step, all set unless that was a word byte, so that leading
    // whitespace vanishes.
    Mask last;
    // For CR LF and the branch-free LF form, the last block's whitespace,
    // from which the line-end bytes and, on x86-64, the masks come without
    // a scalar carry.
    __m256i last_space;
    // For LF, 1 where the byte before the step is whitespace.
    Mask space_before;
  };
  struct Step {
    __m256i lines[kBlocks];
    Mask drop;
    Mask insert;
    // The branch-free form's drop bits, a block's in each.
    Mask block_drop[kBlocks];
  };

  static State start(bool in_word) {
    const Mask last = in_word ? 0 : ~Mask{0};
    return {last,
            in_word ? _mm256_setzero_si256()
                    : _mm256_set1_epi8(static_cast<char>(0xff)),
            last >> (kStep - 1)};
  }

  static Step classify(const char* at, State* state) {
    const __m256i table =
        _mm256_broadcastsi128_si256(detail::whitespace_table());
    Step step;
    Mask spaces = 0;
    [[maybe_unused]] Mask after_one = 0;
    [[maybe_unused]] Mask after_two = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * b));
      const __m256i space = whitespace(v, table);
      if constexpr (kBranchFree) {
        // Whitespace after whitespace: the whitespace and it moved up a
        // byte, the block before's top byte coming in.
        const __m256i carried =
            _mm256_permute2x128_si256(state->last_space, space, 0x21);
        step.block_drop[b] = bits_of(
            _mm256_and_si256(space, _mm256_alignr_epi8(space, carried, 15)));
        state->last_space = space;
        step.lines[b] = _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), space);
        continue;
      }
      spaces |= bits_of(space) << (32 * b);
      step.lines[b] =
          block_lines(v, space, b, &state->last_space, &after_one, &after_two);
    }
    if constexpr (kBranchFree) return step;
    if constexpr (kLineEnd == LineEnd::crlf && kI686Form) {
      // A few instructions sooner than through the vectors moved up: the
      // i686 loop waits on the stores whose places hang on these.
      after_one = (spaces << 1) | (state->last >> (kStep - 1));
      after_two = (spaces << 2) | (state->last >> (kStep - 2));
      state->last = spaces;
    }
    if constexpr (kLineEnd == LineEnd::crlf) {
      step.drop = spaces & after_one & after_two;
      step.insert = ~spaces & after_one & ~after_two;
    } else {
      // A sum, not an or, so that it is one lea.
      step.drop = spaces & (spaces * 2 + state->space_before);
      step.insert = 0;
      state->space_before = spaces >> (kStep - 1);
    }
    return step;
  }

  static bool holds_control_z(const char* at) {
    __m256i found = _mm256_setzero_si256();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * b));
      found = _mm256_or_si256(
          found, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kControlZ)));
    }
    return _mm256_testz_si256(found, found) == 0;
  }

  static bool whole(const Step& step) { return (step.drop | step.insert) == 0; }

  static void store(const Step& step, char* put) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32 * b),
                          step.lines[b]);
    }
  }

  static char* compress(const char* at, const Step& step, char* put) {
    if constexpr (kBranchFree) {
      const Mask drop0 = step.block_drop[0];
      const Mask drop1 = step.block_drop[1];
      const std::size_t dropped0 = count(drop0);
      const std::size_t dropped1 = count(drop1);
      // One branch a step, and one that a list almost never takes.  With
      // kBlends = 3, either count is above it exactly when their or is.
      static_assert(kBlends == 3);
      if ((dropped0 | dropped1) > kBlends) [[unlikely]] {
        return compress_step_by_table(at, drop0, drop1, put);
      }
      // Both stores' places from `put` less what the blocks before dropped,
      // so that a step takes two subtractions.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(put),
                          compress_by_every_blend(step.lines[0], drop0));
      put -= dropped0;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32),
                          compress_by_every_blend(step.lines[1], drop1));
      return put + 64 - dropped1;
    }
    // Unrolled, or g++ keeps the blocks on the stack for the loop.
#pragma GCC unroll 2
    for (std::size_t b = 0; b < kBlocks; ++b) {
      put = compress_by_blends(
          at + 32 * b, step.lines[b],
          static_cast<std::uint32_t>(step.drop >> (32 * b)), put);
    }
    return put;
  }

  static char* expand(const char* /*at*/, const Step& step, char* put) {
#pragma GCC unroll 2
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const auto drop = static_cast<std::uint32_t>(step.drop >> (32 * b));
      const auto insert = static_cast<std::uint32_t>(step.insert >> (32 * b));
      // Marked rare on i686, so that g++ keeps the loop's constants in
      // registers and saves them around the call only.
      const bool dropping =
          kI686Form
              ? __builtin_expect(static_cast<long>(step.drop != 0), 0) != 0
              : step.drop != 0;
      if (dropping) {
        put += compress_expand(step.lines[b], drop, insert, put);
        continue;
      }
      if constexpr (kI686Form) {
        put = expand_by_popcnt(step.lines[b], insert, put);
        continue;
      }
      const __m128i low = _mm256_castsi256_si128(step.lines[b]);
      const __m128i high = _mm256_extracti128_si256(step.lines[b], 1);
      std::size_t kept = detail::expand_block(low, insert & 0xffff, put, 0);
      kept = detail::expand_block(high, insert >> 16, put, kept);
      put += kept;
    }
    return put;
  }

  // The last step's whitespace, as far as the bytes after it need it.
  static detail::Before tail(const State& state) {
    Mask last = state.last;
    if constexpr (kLineEnd == LineEnd::lf && !kBranchFree) {
      last = state.space_before << (kStep - 1);
    } else if constexpr (!kI686Form) {
      last = bits_of(state.last_space) << (kStep - 32);
    }
    return {(last >> (kStep - 1)) != 0, ((last >> (kStep - 2)) & 1) != 0};
  }

 private:
  // Block `b` with each whitespace byte made its line-end byte.  For CR LF
  // `last_space` is the block before's whitespace, and becomes this one's;
  // on x86-64 the bits of the bytes after one and after two whitespace
  // bytes go into `after_one` and `after_two`.
  static __m256i block_lines(__m256i v, __m256i space,
                             [[maybe_unused]] std::size_t b,
                             __m256i* last_space,
                             [[maybe_unused]] Mask* after_one,
                             [[maybe_unused]] Mask* after_two) {
    if constexpr (kLineEnd == LineEnd::lf) {
      return _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), space);
    }
    // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
    const __m256i carried = _mm256_permute2x128_si256(*last_space, space, 0x21);
    const __m256i after_space = _mm256_alignr_epi8(space, carried, 15);
    const __m256i after_two_spaces = _mm256_alignr_epi8(space, carried, 14);
    if constexpr (!kI686Form) {
      *after_one |= bits_of(after_space) << (32 * b);
      *after_two |= bits_of(after_two_spaces) << (32 * b);
    }
    *last_space = space;
    const __m256i ends =
        _mm256_xor_si256(_mm256_set1_epi8('\r'),
                         _mm256_and_si256(after_space, _mm256_set1_epi8(7)));
    return _mm256_blendv_epi8(v, ends, space);
  }
};

}  // namespace

extern const Kernel avx2_kernel = detail::x86_lf_kernel<Avx2Isa>("avx2");
extern const Kernel avx2_crlf_kernel =
    detail::x86_text_kernel<Avx2Isa>("avx2_crlf");

}  // namespace amici
