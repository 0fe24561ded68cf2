// The AVX2 kernels: classify 32-byte blocks, a step as wide as the
// processor's word (two blocks on x86-64, one on i686, where a 64-bit mask
// would take two registers).
//
// Where no whitespace byte follows another, each space byte follows a word
// byte and so becomes one '\n': the step maps byte for byte and goes out
// in plain stores.  That is the rule inside a long word.  A byte is dropped
// only where a space follows a space (a CR LF, a double space, a blank
// line), and in a list of names that is one byte in thirty or so: most
// blocks drop one or two bytes.  Such a block is closed up in registers:
// the bytes after the first drop are taken from the block moved down one
// byte, those after the second from it moved down two, each choice a blend
// with a mask cut from a sliding window of constants; on x86-64 one that
// drops three or four, as lists whose separators are often two bytes long
// have many of, takes two blends more.  A block that drops more is packed 8
// bytes at a time through pshufb and a table of shuffle controls.
//
// For CR LF (see kernel_portable.cpp), the first whitespace byte after a
// word becomes '\r' and the second '\n', so a list with CR LF line ends
// maps byte for byte; the '\n' owed to a lone separator, which most
// separators in a list of names are, is put in 8 bytes at a time through
// pshufb, as are the drops of the rarer runs of three or more.
//
// In place (LF only), every store lands at out + kept with kept no larger
// than the offset of the block just loaded, and ends inside that block's
// step, so no store overtakes input not yet read; whole steps only, so
// nothing is stored past out + n.  For CR LF a group's output starts at no
// more than twice its offset and stores 16 bytes, so it ends before
// out + 2 * n.
#include <immintrin.h>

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
using detail::put_opened_up;

using Mask =
    std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
constexpr unsigned kStep = 8 * sizeof(Mask);
constexpr unsigned kBlocks = kStep / 32;

// All 0xff where the byte is whitespace, by the table of whitespace by low
// nibble (see word_space.h); pshufb gives 0 for the bytes 0x80..0xff,
// which equal no entry.
inline __m256i whitespace(__m256i v, __m256i table) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// 63 bytes of 0, 64 of 0xff, 0 again: the 32 bytes from kFrom + (q ^ 63)
// are 0xff from byte q on, for q up to 63, and none for q = 64.  The
// index is q ^ 63 rather than 63 - q, which is the same for q <= 63 but
// takes one instruction, where g++ spends two on 63 - q.
struct FromTable {
  alignas(64) std::uint8_t bytes[63 + 64 + 32 + 3];
};
constexpr FromTable make_from_table() {
  FromTable table{};
  for (std::size_t k = 63; k < 63 + 64; ++k) table.bytes[k] = 0xff;
  return table;
}
constexpr FromTable kFrom = make_from_table();

// 0xff in the bytes from `q` - kBack on, where `q` is a position (0..64,
// 64 for none, which gives none) and kBack is 0 to 3.  g++ reads a blend's
// mask from memory as a compare of it with a zero register, which it then
// sets up again in every block; the empty asm makes the load a plain one.
template <std::size_t kBack = 0>
inline __m256i from_byte(std::size_t q) {
  __m256i mask = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(kFrom.bytes + (q ^ 63) + kBack));
  asm("" : "+x"(mask));
  return mask;
}

// The position of the lowest set bit of a block's `bits` (its 32 bits in
// the low half of a mask), and `bits` without it; in registers of the
// processor's width, which saves the zero-extensions and the popcnt's
// dependency-breaking xor of 32-bit operands on x86-64.  There the
// position is 64 for none; on i686 only the 32-bit instructions are there,
// whose 32 for none put_block cannot tell from a bit past the block, but
// there a block is a whole step, and put_block sees only a step that drops
// a byte: with one drop, the junk that the second blend then brings in
// lands on the block's last byte, past what it keeps.
//
// tzcnt is written out because g++ puts a dependency-breaking xor before
// each one whose result does not replace its operand, four in a step,
// for the Intel processors before Skylake, whose tzcnt waits for the old
// value of its result's register; later ones and AMD's do not.
inline std::size_t lowest(Mask bits) {
  std::size_t position = 0;
  asm("tzcnt {%1, %0|%0, %1}" : "=r"(position) : "r"(bits));
  return position;
}
#if defined(__x86_64__)
inline Mask without_lowest(Mask bits) { return _blsr_u64(bits); }
inline std::size_t count(Mask bits) {
  return static_cast<std::size_t>(_mm_popcnt_u64(bits));
}
#else
inline Mask without_lowest(Mask bits) { return _blsr_u32(bits); }
inline std::size_t count(Mask bits) {
  return static_cast<unsigned>(_mm_popcnt_u32(bits));
}
#endif

// Packs the bytes of the 32-byte block at `in` whose bits are clear in
// `drop`, 8 at a time.  Kept out of the loop, whose registers it would
// crowd.  It takes the block from the input again, where no store has yet
// reached in place (see above); were the block passed in its register, the
// loop would keep a copy of that register for the call.
__attribute__((noinline)) std::size_t put_dense(const char* in,
                                                std::uint32_t drop, char* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i table = _mm256_broadcastsi128_si256(detail::whitespace_table());
  const __m256i lines =
      _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), whitespace(v, table));
  const std::size_t kept = detail::put_closed_up(_mm256_castsi256_si128(lines),
                                                 drop & 0xffff, out, 0);
  return detail::put_closed_up(_mm256_extracti128_si256(lines, 1), drop >> 16,
                               out, kept);
}

// A CR LF block less the bytes set in `drop`, with a '\n' in front of
// those set in `insert`.  Runs of three or more whitespace bytes are rare
// in a list of names; out of the loop, whose registers it would crowd.
__attribute__((noinline)) std::size_t put_dropping(__m256i lines,
                                                   std::uint32_t drop,
                                                   std::uint32_t insert,
                                                   char* out) {
  const std::size_t kept = put_closed_and_opened(
      _mm256_castsi256_si128(lines), drop & 0xffff, insert & 0xffff, out, 0);
  return put_closed_and_opened(_mm256_extracti128_si256(lines, 1), drop >> 16,
                               insert >> 16, out, kept);
}

// Stores the block less the bytes set in `drop`.  The bytes after the
// first drop are taken from the block moved down one byte, those after the
// second from it moved down two, and so on, each choice a blend; with no
// drop the blends take nothing, and with one the second does.  On x86-64
// a block that drops three or four bytes takes two blends more; one that
// drops more is packed through the table.
inline char* put_block(const char* in, __m256i lines, Mask drop, char* out) {
  const Mask rest = without_lowest(drop);
  const Mask after_two = without_lowest(rest);
  const __m256i high = _mm256_permute2x128_si256(lines, lines, 0x81);
  __m256i packed = _mm256_blendv_epi8(lines, _mm256_alignr_epi8(high, lines, 1),
                                      from_byte(lowest(drop)));
  packed = _mm256_blendv_epi8(packed, _mm256_alignr_epi8(high, lines, 2),
                              from_byte<1>(lowest(rest)));
  // More than two drops in a block is rare in a list of names, so this
  // branch predicts well there, and more than four in most lists.
  if (after_two != 0) {
    const Mask after_three = without_lowest(after_two);
    // On i686 the extra blends measured slower than the table.
    if (kBlocks == 1 || without_lowest(after_three) != 0) {
      return out + put_dense(in, static_cast<std::uint32_t>(drop), out);
    }
    packed = _mm256_blendv_epi8(packed, _mm256_alignr_epi8(high, lines, 3),
                                from_byte<2>(lowest(after_two)));
    packed = _mm256_blendv_epi8(packed, _mm256_alignr_epi8(high, lines, 4),
                                from_byte<3>(lowest(after_three)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return out + 32 - count(drop);
}

// The top bits of a block's 32 bytes, in the low bits of a mask.
inline Mask bits_of(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

// The 8-byte group at the front of `group`, whose back half is '\n', with
// a '\n' in front of each byte whose bit is set in `insert`, at `at`.
// Stores 16 bytes.
inline void put_inserting_at(__m128i group, unsigned insert, char* at) {
  const __m128i control = _mm_load_si128(
      reinterpret_cast<const __m128i*>(detail::kInsertTable.shuffle[insert]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   _mm_shuffle_epi8(group, control));
}

// A CR LF block with a '\n' in front of the bytes set in `insert`, at
// `put`; returns where it ends.  For i686, where a step is one block:
// each group's place is counted from the bits below it by popcnt, so that
// no store waits for the lengths of the groups before it to be loaded
// from the table: stores whose places come late hold up the i686 loop,
// which ran a quarter faster with them at fixed places.
[[maybe_unused]] inline char* put_opened_block(__m256i lines,
                                               std::uint32_t insert,
                                               char* put) {
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i low = _mm256_castsi256_si128(lines);
  const __m128i high = _mm256_extracti128_si256(lines, 1);
  put_inserting_at(_mm_unpacklo_epi64(low, newline), insert & 0xff, put);
  put_inserting_at(_mm_unpackhi_epi64(low, newline), (insert >> 8) & 0xff,
                   put + 8 + count(insert & 0xff));
  put_inserting_at(_mm_unpacklo_epi64(high, newline), (insert >> 16) & 0xff,
                   put + 16 + count(insert & 0xffff));
  put_inserting_at(_mm_unpackhi_epi64(high, newline), insert >> 24,
                   put + 24 + count(insert & 0xffffff));
  return put + 32 + count(insert);
}

// A step's blocks less the bytes set in `drop`, and for CR LF with a '\n'
// in front of those set in `insert`, at `put`; returns where they end.
template <LineEnd kLineEnd>
inline char* put_step(const char* in, const __m256i (&lines)[kBlocks],
                      Mask drop, Mask insert, char* put) {
  // Unrolled, or g++ keeps the blocks on the stack for the loop.
#pragma GCC unroll 2
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const auto block_drop = static_cast<std::uint32_t>(drop >> (32 * b));
    if constexpr (kLineEnd == LineEnd::lf) {
      put = put_block(in + 32 * b, lines[b], block_drop, put);
      continue;
    }
    const auto block_insert = static_cast<std::uint32_t>(insert >> (32 * b));
    // On i686 marked rare, so that g++ keeps the loop's constants in
    // registers and saves them around the call only.
    const bool dropping = drop != 0;
    if (kBlocks == 1 ? __builtin_expect(dropping, false) : dropping) {
      put += put_dropping(lines[b], block_drop, block_insert, put);
      continue;
    }
    if constexpr (kBlocks == 1) {
      put = put_opened_block(lines[b], block_insert, put);
      continue;
    }
    const __m128i low = _mm256_castsi256_si128(lines[b]);
    const __m128i high = _mm256_extracti128_si256(lines[b], 1);
    std::size_t kept = put_opened_up(low, block_insert & 0xffff, put, 0);
    kept = put_opened_up(high, block_insert >> 16, put, kept);
    put += kept;
  }
  return put;
}

// Whether a block holds a Ctrl-Z.
inline bool holds_control_z(__m256i v) {
  const __m256i control_z = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kControlZ));
  return _mm256_testz_si256(control_z, control_z) == 0;
}

// Block `b` of a step, its whitespace set in `space`, with each whitespace
// byte made its line-end byte.  For CR LF `last_space` is the block
// before's whitespace, and becomes this one's; on x86-64 the block's bits
// of the bytes after whitespace, and after two whitespace bytes, go into
// `after_one` and `after_two`.
template <LineEnd kLineEnd>
inline __m256i block_lines(__m256i v, __m256i space, std::size_t b,
                           __m256i* last_space, Mask* after_one,
                           Mask* after_two) {
  if constexpr (kLineEnd == LineEnd::lf) {
    return _mm256_blendv_epi8(v, _mm256_set1_epi8('\n'), space);
  }
  // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace: the
  // whitespace moved up a byte, the last block's top byte coming in.
  const __m256i carried = _mm256_permute2x128_si256(*last_space, space, 0x21);
  const __m256i after_space = _mm256_alignr_epi8(space, carried, 15);
  const __m256i after_two_spaces = _mm256_alignr_epi8(space, carried, 14);
  if constexpr (kBlocks > 1) {
    *after_one |= bits_of(after_space) << (32 * b);
    *after_two |= bits_of(after_two_spaces) << (32 * b);
  }
  *last_space = space;
  const __m256i ends =
      _mm256_xor_si256(_mm256_set1_epi8('\r'),
                       _mm256_and_si256(after_space, _mm256_set1_epi8(7)));
  return _mm256_blendv_epi8(v, ends, space);
}

// The whitespace of the last step, as far as the bytes after it need it:
// for LF made from the one bit carried, for CR LF on x86-64 from the last
// block's; on i686 `last` is already the last step's.
template <LineEnd kLineEnd>
inline Mask last_step_spaces(Mask last, Mask space_before, __m256i last_space) {
  if constexpr (kLineEnd == LineEnd::lf) return space_before << (kStep - 1);
  if constexpr (kBlocks == 1) return last;
  return static_cast<Mask>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(last_space)))
         << (kStep - 32);
}

// With kFindControlZ, also says in *found whether in[0, n) holds a
// Ctrl-Z: one compare and test more per block.  A block that holds one
// ends the call at once, its result unused: squeeze_text() squeezes
// again, up to the Ctrl-Z.  So no register holds what was found, and on
// i686 the loop's registers go further.
template <LineEnd kLineEnd, bool kFindControlZ>
AMICI_REALIGN_STACK std::size_t squeeze_avx2(const char* in, std::size_t n,
                                             char* out, bool* in_word,
                                             [[maybe_unused]] bool* found) {
  const __m256i table = _mm256_broadcastsi128_si256(detail::whitespace_table());
  char* put = out;
  // The last step's whitespace; its top bits stand for the bytes before
  // the first step: set unless that was a word byte, so that leading
  // whitespace vanishes.
  Mask last = *in_word ? 0 : ~Mask{0};
  // For CR LF, the last block's whitespace likewise, for the byte before
  // each byte and the one before that: the line-end bytes are taken from
  // it, and on x86-64 the CR LF masks too, so that no scalar carries from
  // one step to the next.  On i686 the masks come from `last` and the
  // step's own mask instead, a few instructions sooner than through the
  // vectors moved up: there the loop is held up by the stores whose
  // places hang on them.
  __m256i last_space = *in_word ? _mm256_setzero_si256()
                                : _mm256_set1_epi8(static_cast<char>(0xff));
  // For LF, 1 where the byte before the step is whitespace, else 0: the
  // one bit of the last step's whitespace that the next step needs.
  [[maybe_unused]] Mask space_before = last >> (kStep - 1);
  const char* const steps_end = in + n / kStep * kStep;
  const char* at = in;
  for (; at != steps_end; at += kStep) {
    __m256i lines[kBlocks];
    Mask spaces = 0;
    [[maybe_unused]] Mask after_one = 0;
    [[maybe_unused]] Mask after_two = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * b));
      const __m256i space = whitespace(v, table);
      if constexpr (kFindControlZ) {
        if (holds_control_z(v)) {
          *found = true;
          return 0;
        }
      }
      spaces |= static_cast<Mask>(
                    static_cast<std::uint32_t>(_mm256_movemask_epi8(space)))
                << (32 * b);
      lines[b] = block_lines<kLineEnd>(v, space, b, &last_space, &after_one,
                                       &after_two);
    }
    Mask drop = 0;
    Mask insert = 0;
    if constexpr (kLineEnd == LineEnd::crlf && kBlocks == 1) {
      after_one = (spaces << 1) | (last >> (kStep - 1));
      after_two = (spaces << 2) | (last >> (kStep - 2));
      last = spaces;
    }
    if constexpr (kLineEnd == LineEnd::crlf) {
      drop = spaces & after_one & after_two;
      insert = ~spaces & after_one & ~after_two;
    } else {
      // A sum, not an or, so that it is one lea.
      drop = spaces & (spaces * 2 + space_before);
      space_before = spaces >> (kStep - 1);
    }
    if ((drop | insert) == 0) {
      for (std::size_t b = 0; b < kBlocks; ++b) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32 * b), lines[b]);
      }
      put += kStep;
      continue;
    }
    put = put_step<kLineEnd>(at, lines, drop, insert, put);
  }
  if constexpr (kFindControlZ) {
    *found = holds_control_z(at, n - static_cast<std::size_t>(at - in));
  }
  last = last_step_spaces<kLineEnd>(last, space_before, last_space);
  return static_cast<std::size_t>(put - out) +
         detail::end_squeeze<kLineEnd>(
             at, n - static_cast<std::size_t>(at - in), put, in_word,
             {(last >> (kStep - 1)) != 0, ((last >> (kStep - 2)) & 1) != 0});
}

}  // namespace

const Kernel avx2_kernel = {
    "avx2", detail::squeeze_only<squeeze_avx2<LineEnd::lf, false>>, LineEnd::lf,
    detail::text_end_search, nullptr};
const Kernel avx2_crlf_kernel = {
    "avx2_crlf", detail::squeeze_only<squeeze_avx2<LineEnd::crlf, false>>,
    LineEnd::crlf, detail::text_end_search,
    detail::squeeze_text_in_pass<squeeze_avx2<LineEnd::crlf, true>,
                                 squeeze_avx2<LineEnd::crlf, false>>};

}  // namespace amici
