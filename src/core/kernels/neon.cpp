// The NEON kernels for ARM: the stage of stage.h over four 16-byte
// registers a step, loaded de-interleaved by ld4 (lane i of register j is
// byte 4i + j).  In that order NEON's missing movemask is four
// shift-inserts and a narrowing shift; the LF compress and the CR LF
// groups put the step back in order first, then go 8 bytes at a time by
// table lookups.
//
// One source for 64-bit ARM (A64) and 32-bit (A32), which has only the
// 8-byte halves of A64's table lookups and no across-lanes maximum; the
// few functions that differ are below.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/kernels/crlf_groups.h"
#include "core/kernels/kernel.h"
#include "core/kernels/stage.h"
#include "core/kernels/word_space.h"

namespace amici {
namespace {

using detail::StepMask;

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

// "\r\n" four times, the second half of a CR LF group's lookup.
inline uint8x8_t crlf_pairs() {
  return vreinterpret_u8_u16(vdup_n_u16('\r' | '\n' << 8));
}

// A step in four registers.  A64 loads it de-interleaved by ld4 (lane i
// of val[j] is byte 4i + j), so that its movemask is four shift-inserts
// and a narrowing shift; A32, with half the registers, loads it in order
// (val[b] is bytes 16b to 16b + 15) and adds weighted bytes in pairs.
struct Quad {
  uint8x16_t val[4];
};

// The step's whitespace is 0xff in each lane that is set.
#if defined(__aarch64__)

inline Quad load_quad(const std::uint8_t* at) {
  const uint8x16x4_t v = vld4q_u8(at);
  return {{v.val[0], v.val[1], v.val[2], v.val[3]}};
}

inline void store_quad(std::uint8_t* put, const Quad& v) {
  const uint8x16x4_t whole = {{v.val[0], v.val[1], v.val[2], v.val[3]}};
  vst4q_u8(put, whole);
}

// Each lane gathers its four bytes' bits into its top nibble, then a copy
// into its low one, so that narrowing each pair of lanes by four bits
// gives a byte of eight bits in order.
inline StepMask quad_bits(const Quad& lanes) {
  const uint8x16_t pairs01 = vsriq_n_u8(lanes.val[1], lanes.val[0], 1);
  const uint8x16_t pairs23 = vsriq_n_u8(lanes.val[3], lanes.val[2], 1);
  const uint8x16_t tops = vsriq_n_u8(pairs23, pairs01, 2);
  const uint8x16_t both = vsriq_n_u8(tops, tops, 4);
  const uint8x8_t mask = vshrn_n_u16(vreinterpretq_u16_u8(both), 4);
  return vget_lane_u64(vreinterpret_u64_u8(mask), 0);
}

// The step in order: block b holds bytes 16b to 16b + 15.
inline Quad in_order(const Quad& v) {
  const uint8x16x2_t even = vzipq_u8(v.val[0], v.val[2]);
  const uint8x16x2_t odd = vzipq_u8(v.val[1], v.val[3]);
  const uint8x16x2_t low = vzipq_u8(even.val[0], odd.val[0]);
  const uint8x16x2_t high = vzipq_u8(even.val[1], odd.val[1]);
  return {{low.val[0], low.val[1], high.val[0], high.val[1]}};
}

using SpaceLookup = uint8x16x2_t;

// A load, not constants: g++ builds a constant pair again in every step.
SpaceLookup space_lookup() { return vld1q_u8_x2(kSpaceTable.entry); }

inline uint8x16_t look_up(const SpaceLookup& table, uint8x16_t index) {
  return vqtbl2q_u8(table, index);
}

inline bool any_set(uint8x16_t v) {
  return vmaxvq_u32(vreinterpretq_u32_u8(v)) != 0;
}

// The bytes that mask `keep` keeps of the low (0) or high (1) half of
// `block`, packed to the front.
inline uint8x8_t pick(uint8x16_t block, std::size_t half, unsigned keep) {
  return vqtbl1_u8(block, vld1_u8(kTblCompact.index[half][keep]));
}

// The lookup of a CR LF group's table entry in [group | "\r\n" x 4].
inline uint8x16_t crlf_output(uint8x8_t group, const std::uint8_t* entry) {
  return vqtbl1q_u8(vcombine_u8(group, crlf_pairs()), vld1q_u8(entry));
}

#else

inline Quad load_quad(const std::uint8_t* at) {
  return {
      {vld1q_u8(at), vld1q_u8(at + 16), vld1q_u8(at + 32), vld1q_u8(at + 48)}};
}

inline void store_quad(std::uint8_t* put, const Quad& v) {
  for (std::size_t b = 0; b < 4; ++b) vst1q_u8(put + 16 * b, v.val[b]);
}

// The weight of each byte's bit in its 8-byte group's mask.
constexpr std::uint8_t kBitWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                          1, 2, 4, 8, 16, 32, 64, 128};

// Byte k of the result is the sum of bytes 2k and 2k + 1 of a:b.
inline uint8x8_t add_pairs(uint8x16_t v) {
  return vpadd_u8(vget_low_u8(v), vget_high_u8(v));
}

inline StepMask quad_bits(const Quad& lanes) {
  const uint8x16_t weights = vld1q_u8(kBitWeights);
  uint8x8_t sums[4];
  for (std::size_t b = 0; b < 4; ++b) {
    sums[b] = add_pairs(vandq_u8(weights, lanes.val[b]));
  }
  const uint8x8_t mask =
      vpadd_u8(vpadd_u8(sums[0], sums[1]), vpadd_u8(sums[2], sums[3]));
  return vget_lane_u64(vreinterpret_u64_u8(mask), 0);
}

inline Quad in_order(const Quad& v) { return v; }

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

// A lookup in the half itself, with the low half's indexes: a lookup in
// the whole block would take a table of two registers.
inline uint8x8_t pick(uint8x16_t block, std::size_t half, unsigned keep) {
  const uint8x8_t bytes = half == 0 ? vget_low_u8(block) : vget_high_u8(block);
  return vtbl1_u8(bytes, vld1_u8(kTblCompact.index[0][keep]));
}

inline uint8x16_t crlf_output(uint8x8_t group, const std::uint8_t* entry) {
  const uint8x8x2_t source = {{group, crlf_pairs()}};
  const uint8x16_t index = vld1q_u8(entry);
  return vcombine_u8(vtbl2_u8(source, vget_low_u8(index)),
                     vtbl2_u8(source, vget_high_u8(index)));
}

#endif

struct Neon {
  // Classifying ahead counted 10% more instructions a byte on A64 and 50%
  // on A32, where g++ runs out of registers for two steps.
  static constexpr bool classify_ahead(LineEnd /*line_end*/) { return false; }

  using Bytes = Quad;
  using Lanes = Quad;

  static Bytes load(const char* at) {
    return load_quad(reinterpret_cast<const std::uint8_t*>(at));
  }

  static void store(char* put, const Bytes& v) {
    store_quad(reinterpret_cast<std::uint8_t*>(put), v);
  }

  static Lanes whitespace(const Bytes& v) {
    const SpaceLookup table = space_lookup();
    const uint8x16_t base = vdupq_n_u8(kSpaceBase);
    Lanes lanes;
    for (std::size_t j = 0; j < 4; ++j) {
      lanes.val[j] = look_up(table, vsubq_u8(v.val[j], base));
    }
    return lanes;
  }

  // The empty asm keeps the mask in one general register: g++ would
  // otherwise move it out of the vector register three times a step.
  static StepMask bits(const Lanes& lanes) {
    StepMask spaces = quad_bits(lanes);
    asm("" : "+r"(spaces));
    return spaces;
  }

  static bool holds(const Bytes& v, char c) {
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(c));
    const uint8x16_t any = vorrq_u8(
        vorrq_u8(vceqq_u8(v.val[0], wanted), vceqq_u8(v.val[1], wanted)),
        vorrq_u8(vceqq_u8(v.val[2], wanted), vceqq_u8(v.val[3], wanted)));
    return any_set(any);
  }

  static Bytes select(const Lanes& lanes, const Bytes& v, char c) {
    const uint8x16_t fill = vdupq_n_u8(static_cast<std::uint8_t>(c));
    Bytes out;
    for (std::size_t j = 0; j < 4; ++j) {
      out.val[j] = vbslq_u8(lanes.val[j], fill, v.val[j]);
    }
    return out;
  }

  static char* compress(const Bytes& v, StepMask drop, char* put) {
    const Quad blocks = in_order(v);
    const StepMask keep = ~drop;
    for (std::size_t g = 0; g < 8; ++g) {
      const auto kept = static_cast<unsigned>(keep >> (8 * g)) & 0xff;
      vst1_u8(reinterpret_cast<std::uint8_t*>(put),
              pick(blocks.val[g / 2], g % 2, kept));
      put += kTblCompact.count[kept];
    }
    return put;
  }

  template <std::size_t g>
  static char* expand_group(const Bytes& v, unsigned pattern, char* put) {
    const uint8x16_t block = in_order(v).val[g / 2];
    const uint8x8_t group =
        g % 2 == 0 ? vget_low_u8(block) : vget_high_u8(block);
    const std::uint8_t* entry = detail::crlf_entry(pattern);
    vst1q_u8(reinterpret_cast<std::uint8_t*>(put), crlf_output(group, entry));
    return put + entry[detail::kCrlfLengthAt];
  }
};

}  // namespace

extern const Kernel neon_kernel = detail::kernel_of<Neon, LineEnd::lf>("neon");
extern const Kernel neon_crlf_kernel =
    detail::kernel_of<Neon, LineEnd::crlf>("neon_crlf");

}  // namespace amici
