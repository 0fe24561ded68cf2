// The NEON kernels for ARM: four 16-byte blocks a step, for either line
// end, compressed and expanded 8 bytes at a time by table lookups.  NEON
// has no movemask, so what a step drops is found in the vector registers;
// only a step that drops bytes turns that into bit masks.
//
// One source for 64-bit ARM (A64) and 32-bit (A32), which has only the
// 8-byte halves of A64's table lookups, pairwise adds and across-lanes
// maximum; the few functions that differ are below.
#include <arm_neon.h>

#include <cstdint>
#include <utility>

#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"
#include "core/kernels/step_driver.h"

namespace amici {
namespace {

// Four 16-byte blocks a step.
constexpr std::size_t kStep = 64;
static_assert(kStep <= kWidestStep);

// Whitespace is found with one lookup in a table of 32 bytes, indexed by
// the byte less the smallest whitespace byte: a lookup past the table's
// end gives 0, and the subtraction wraps the bytes below it past the end
// too.  That holds only while every whitespace byte lies within 32 of the
// smallest.
constexpr unsigned kSpaceTableSize = 32;

constexpr unsigned smallest_space() {
  unsigned c = 0;
  while (!is_word_space(static_cast<unsigned char>(c))) ++c;
  return c;
}

constexpr unsigned kSpaceBase = smallest_space();

constexpr bool every_space_in_table() {
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned index = (c - kSpaceBase) & 0xff;
    if (is_word_space(static_cast<unsigned char>(c)) &&
        index >= kSpaceTableSize) {
      return false;
    }
  }
  return true;
}
static_assert(every_space_in_table(),
              "whitespace spans more than one table lookup");

struct SpaceTable {
  std::uint8_t entry[kSpaceTableSize];  // 0xff where whitespace
};

constexpr SpaceTable make_space_table() {
  SpaceTable table{};
  for (unsigned i = 0; i < kSpaceTableSize; ++i) {
    const auto c = static_cast<unsigned char>(kSpaceBase + i);
    table.entry[i] = is_word_space(c) ? 0xff : 0;
  }
  return table;
}

constexpr SpaceTable kSpaceTable = make_space_table();

// Entries of the table as a vector constant, not a load: g++ does not
// move a load from memory out of a loop that stores bytes.
template <typename Vector, std::size_t... k>
constexpr Vector space_bytes(std::size_t from,
                             std::index_sequence<k...> /*bytes*/) {
  return Vector{kSpaceTable.entry[from + k]...};
}

// The weight of each byte's bit in its 8-byte group's mask.
constexpr std::uint8_t kBitWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                          1, 2, 4, 8, 16, 32, 64, 128};

struct TblCompactTable {
  // First, so that a count is one load from the table's address.
  std::uint8_t count[256];  // set bits of m
  // Byte k of index[half][m] is the position in a 16-byte block of the
  // k-th byte kept by mask m, for the block's low (0) or high (1) half; the
  // unused tail points at the group's last byte and is never read back.
  std::uint8_t index[2][256][8];
};

constexpr TblCompactTable make_tbl_compact_table() {
  TblCompactTable table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((m & (1u << bit)) == 0) continue;
      table.index[0][m][k] = static_cast<std::uint8_t>(bit);
      table.index[1][m][k] = static_cast<std::uint8_t>(bit + 8);
      ++k;
    }
    table.count[m] = static_cast<std::uint8_t>(k);
    for (; k < 8; ++k) {
      table.index[0][m][k] = 7;
      table.index[1][m][k] = 15;
    }
  }
  return table;
}

constexpr TblCompactTable kTblCompact = make_tbl_compact_table();

struct TblInsertTable {
  // Entry m lays out an 8-byte group followed by 8 copies of '\n' (bytes
  // 8..15 of the lookup) as the group with a '\n' in front of each byte
  // whose bit is set in m; the unused tail is never read back.
  std::uint8_t length[256];  // 8 plus the set bits of m
  std::uint8_t index[256][16];
};

constexpr TblInsertTable make_tbl_insert_table() {
  TblInsertTable table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((m & (1u << bit)) != 0) table.index[m][k++] = 8;
      table.index[m][k++] = static_cast<std::uint8_t>(bit);
    }
    table.length[m] = static_cast<std::uint8_t>(k);
    for (; k < 16; ++k) table.index[m][k] = 8;
  }
  return table;
}

constexpr TblInsertTable kTblInsert = make_tbl_insert_table();

#if defined(__aarch64__)

using SpaceLookup = uint8x16x2_t;

SpaceLookup space_lookup() {
  return {space_bytes<uint8x16_t>(0, std::make_index_sequence<16>()),
          space_bytes<uint8x16_t>(16, std::make_index_sequence<16>())};
}

inline uint8x16_t look_up(const SpaceLookup& table, uint8x16_t index) {
  return vqtbl2q_u8(table, index);
}

inline bool any_set(uint8x16_t v) {
  return vmaxvq_u32(vreinterpretq_u32_u8(v)) != 0;
}

// Byte k of the result is the sum of bytes 2k and 2k + 1 of a:b.
inline uint8x16_t add_pairs(uint8x16_t a, uint8x16_t b) {
  return vpaddq_u8(a, b);
}

// The bytes that mask `keep` keeps of the low (0) or high (1) half of
// `block`, packed to the front.
inline uint8x8_t pick(uint8x16_t block, std::size_t half, unsigned keep) {
  return vqtbl1_u8(block, vld1_u8(kTblCompact.index[half][keep]));
}

// The group with a '\n' in front of each byte whose bit is set in
// `insert`.
inline uint8x16_t open_up(uint8x8_t group, unsigned insert) {
  return vqtbl1q_u8(vcombine_u8(group, vdup_n_u8('\n')),
                    vld1q_u8(kTblInsert.index[insert]));
}

#else

using SpaceLookup = uint8x8x4_t;

SpaceLookup space_lookup() {
  return {space_bytes<uint8x8_t>(0, std::make_index_sequence<8>()),
          space_bytes<uint8x8_t>(8, std::make_index_sequence<8>()),
          space_bytes<uint8x8_t>(16, std::make_index_sequence<8>()),
          space_bytes<uint8x8_t>(24, std::make_index_sequence<8>())};
}

inline uint8x16_t look_up(const SpaceLookup& table, uint8x16_t index) {
  return vcombine_u8(vtbl4_u8(table, vget_low_u8(index)),
                     vtbl4_u8(table, vget_high_u8(index)));
}

inline bool any_set(uint8x16_t v) {
  const uint8x8_t folded = vorr_u8(vget_low_u8(v), vget_high_u8(v));
  return vget_lane_u64(vreinterpret_u64_u8(folded), 0) != 0;
}

inline uint8x16_t add_pairs(uint8x16_t a, uint8x16_t b) {
  return vcombine_u8(vpadd_u8(vget_low_u8(a), vget_high_u8(a)),
                     vpadd_u8(vget_low_u8(b), vget_high_u8(b)));
}

// A lookup in the half itself, with the low half's indexes: a lookup in
// the whole block would take a table of two registers.
inline uint8x8_t pick(uint8x16_t block, std::size_t half, unsigned keep) {
  const uint8x8_t bytes = half == 0 ? vget_low_u8(block) : vget_high_u8(block);
  return vtbl1_u8(bytes, vld1_u8(kTblCompact.index[0][keep]));
}

inline uint8x16_t open_up(uint8x8_t group, unsigned insert) {
  const uint8x8x2_t bytes = {{group, vdup_n_u8('\n')}};
  const uint8x16_t index = vld1q_u8(kTblInsert.index[insert]);
  return vcombine_u8(vtbl2_u8(bytes, vget_low_u8(index)),
                     vtbl2_u8(bytes, vget_high_u8(index)));
}

#endif

// Byte g of the result has a bit for each byte of the step's 8-byte group
// g that is set in `bits`, gathered by pairwise adds of weighted bytes.
inline uint8x8_t group_masks(const uint8x16_t (&bits)[4]) {
  const uint8x16_t weights = vld1q_u8(kBitWeights);
  uint8x16_t weighted[4];
  for (std::size_t b = 0; b < 4; ++b) weighted[b] = vandq_u8(weights, bits[b]);
  const uint8x16_t sums = add_pairs(add_pairs(weighted[0], weighted[1]),
                                    add_pairs(weighted[2], weighted[3]));
  return vget_low_u8(add_pairs(sums, sums));
}

// Compresses a step's four blocks to their kept bytes at out; returns
// how many.
inline std::size_t compress_step(const uint8x16_t (&lines)[4],
                                 const uint8x16_t (&drop)[4], char* out) {
  std::uint8_t keep[8];
  vst1_u8(keep, vmvn_u8(group_masks(drop)));
  std::size_t kept = 0;
  for (std::size_t g = 0; g < 8; ++g) {
    vst1_u8(reinterpret_cast<std::uint8_t*>(out + kept),
            pick(lines[g / 2], g % 2, keep[g]));
    kept += kTblCompact.count[keep[g]];
  }
  return kept;
}

// Expands a CR LF step group by group: compressed, expanded, or, where it
// must do both, squeezed a byte at a time from its input `in`; `spaces`
// is the step's whitespace and `before` the block's before it.  Out of
// line, to spare the loop's registers.
__attribute__((noinline)) std::size_t expand_step(const uint8x16_t (&lines)[4],
                                                  const uint8x16_t (&drop)[4],
                                                  const uint8x16_t (&insert)[4],
                                                  const uint8x16_t (&spaces)[4],
                                                  uint8x16_t before,
                                                  const char* in, char* out) {
  std::uint8_t drops[8];
  std::uint8_t inserts[8];
  vst1_u8(drops, group_masks(drop));
  vst1_u8(inserts, group_masks(insert));
  // Whitespace byte by byte, from the two bytes before the step on.
  std::uint8_t space[2 + kStep];
  vst1q_u8(space, vextq_u8(before, before, 14));
  for (std::size_t b = 0; b < 4; ++b) vst1q_u8(space + 2 + 16 * b, spaces[b]);
  std::size_t kept = 0;
  for (std::size_t g = 0; g < 8; ++g) {
    const uint8x16_t block = lines[g / 2];
    const uint8x8_t group =
        g % 2 == 0 ? vget_low_u8(block) : vget_high_u8(block);
    auto* to = reinterpret_cast<std::uint8_t*>(out + kept);
    if (inserts[g] == 0) {
      const unsigned keep = static_cast<std::uint8_t>(~drops[g]);
      vst1_u8(to, pick(block, g % 2, keep));
      kept += kTblCompact.count[keep];
    } else if (drops[g] == 0) {
      vst1q_u8(to, open_up(group, inserts[g]));
      kept += kTblInsert.length[inserts[g]];
    } else {
      detail::Before state = {space[8 * g + 1] != 0, space[8 * g] != 0};
      kept += detail::squeeze_bytes<LineEnd::crlf>(in + 8 * g, 8, out + kept,
                                                   &state);
    }
  }
  return kept;
}

template <LineEnd kLineEndOfKernel>
struct NeonIsa {
  static constexpr LineEnd kLineEnd = kLineEndOfKernel;
  static constexpr std::size_t kStep = ::amici::kStep;
  static constexpr bool kClassifyAhead = false;
  static constexpr bool kStoreWholeSteps = true;

  // The whitespace of the block before, in its last bytes: all 0xff
  // before the first step unless that was a word byte, so that leading
  // whitespace vanishes.
  struct State {
    uint8x16_t before;
  };
  struct Step {
    uint8x16_t lines[4];
    uint8x16_t drop[4];
    uint8x16_t insert[4];
    uint8x16_t spaces[4];
    uint8x16_t before;  // the block before the step's whitespace
  };

  static State start(bool in_word) { return {vdupq_n_u8(in_word ? 0 : 0xff)}; }

  static Step classify(const char* at, State* state) {
    const SpaceLookup space_table = space_lookup();
    const uint8x16_t base = vdupq_n_u8(kSpaceBase);
    const auto* from = reinterpret_cast<const std::uint8_t*>(at);
    Step step;
    step.before = state->before;
    uint8x16_t before = state->before;
    for (std::size_t b = 0; b < 4; ++b) {
      const uint8x16_t v = vld1q_u8(from + 16 * b);
      const uint8x16_t space = look_up(space_table, vsubq_u8(v, base));
      const uint8x16_t after_space = vextq_u8(before, space, 15);
      // Whitespace after whitespace is dropped; for CR LF, after two.
      if constexpr (kLineEnd == LineEnd::lf) {
        step.lines[b] = vbslq_u8(space, vdupq_n_u8('\n'), v);
        step.drop[b] = vandq_u8(space, after_space);
        step.insert[b] = vdupq_n_u8(0);
      } else {
        const uint8x16_t after_two = vextq_u8(before, space, 14);
        // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
        const uint8x16_t ends =
            veorq_u8(vdupq_n_u8('\r'), vandq_u8(after_space, vdupq_n_u8(7)));
        step.lines[b] = vbslq_u8(space, ends, v);
        step.drop[b] = vandq_u8(space, vandq_u8(after_space, after_two));
        step.insert[b] = vbicq_u8(vbicq_u8(after_space, space), after_two);
      }
      step.spaces[b] = space;
      before = space;
    }
    state->before = before;
    return step;
  }

  // NEON has no movemask: whether anything drops is asked of the vectors.
  static bool whole(const Step& step) {
    const uint8x16_t any =
        vorrq_u8(vorrq_u8(vorrq_u8(step.drop[0], step.drop[1]),
                          vorrq_u8(step.drop[2], step.drop[3])),
                 vorrq_u8(vorrq_u8(step.insert[0], step.insert[1]),
                          vorrq_u8(step.insert[2], step.insert[3])));
    return !any_set(any);
  }

  static void store(const char* /*at*/, const Step& step, char* put) {
    auto* to = reinterpret_cast<std::uint8_t*>(put);
    for (std::size_t b = 0; b < 4; ++b) vst1q_u8(to + 16 * b, step.lines[b]);
  }

  static char* compress(const char* /*at*/, const Step& step, char* put) {
    return put + compress_step(step.lines, step.drop, put);
  }

  static char* expand(const char* at, const Step& step, char* put) {
    return put + expand_step(step.lines, step.drop, step.insert, step.spaces,
                             step.before, at, put);
  }

  static detail::Before tail(const State& state) {
    return {vgetq_lane_u8(state.before, 15) != 0,
            vgetq_lane_u8(state.before, 14) != 0};
  }
};

template <LineEnd kLineEnd>
std::size_t squeeze_neon(const char* in, std::size_t n, char* out,
                         bool* in_word) {
  return detail::drive_steps<NeonIsa<kLineEnd>>(in, n, out, in_word);
}

}  // namespace

extern const Kernel neon_kernel = {.name = "neon",
                                   .line_end = LineEnd::lf,
                                   .squeeze = squeeze_neon<LineEnd::lf>,
                                   .squeeze_text = nullptr};
extern const Kernel neon_crlf_kernel = {
    .name = "neon_crlf",
    .line_end = LineEnd::crlf,
    .squeeze = squeeze_neon<LineEnd::crlf>,
    .squeeze_text = detail::squeeze_text_apart<squeeze_neon<LineEnd::crlf>,
                                               portable_text_before_end>};

}  // namespace amici
