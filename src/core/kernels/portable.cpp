// The portable kernels: plain C++ on every processor, the stage of
// stage.h over 8-byte groups in general registers (SWAR).  Each test
// leaves a byte's top bit set where it holds.  Also the byte-at-a-time
// squeeze that every kernel ends a call with (bytes.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dcheck.h"
#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"
#include "core/kernels/squeeze_rule.h"
#include "core/kernels/stage.h"
#include "core/kernels/swar.h"
#include "core/kernels/word_space.h"

namespace amici {
namespace {

using detail::Group;
using detail::kGroupOnes;
using detail::kWordSpaceShape;

constexpr Group kTops = 0x80 * kGroupOnes;

// Sums of the low seven bits of a byte with these stay below 0x100.
static_assert(kWordSpaceShape.run_first >= 1 &&
              kWordSpaceShape.run_last < 0x7f);

// The top bit of each byte that is whitespace, the others clear.  Only
// the low seven bits take part in the sums, so no carry crosses into the
// next byte; a byte with its top bit set is never whitespace.
constexpr Group whitespace_tops(Group group) {
  const Group low = group & ~kTops;
  const Group from_run = low + (0x80 - kWordSpaceShape.run_first) * kGroupOnes;
  const Group past_run =
      low + (0x80 - kWordSpaceShape.run_last - 1) * kGroupOnes;
  const Group not_lone =
      (low ^ (kWordSpaceShape.lone * kGroupOnes)) + 0x7f * kGroupOnes;
  return ((from_run & ~past_run) | ~not_lone) & ~group & kTops;
}

// The top bit of each zero byte: exact, with no carry from one byte into
// the next.
constexpr Group zero_tops(Group group) {
  return ~(((group & ~kTops) + ~kTops) | group) & kTops;
}

struct Swar {
  static constexpr bool classify_ahead(LineEnd /*line_end*/) { return false; }

  struct Bytes {
    Group group[8];
  };
  // The top bit of each byte set where the mask is.
  using Lanes = Bytes;

  static Bytes load(const char* at) {
    Bytes v;
    for (std::size_t g = 0; g < 8; ++g)
      v.group[g] = detail::load_group(at + 8 * g);
    return v;
  }

  static void store(char* put, const Bytes& v) {
    for (std::size_t g = 0; g < 8; ++g)
      detail::store_group(put + 8 * g, v.group[g]);
  }

  static Lanes whitespace(const Bytes& v) {
    Lanes lanes;
    for (std::size_t g = 0; g < 8; ++g)
      lanes.group[g] = whitespace_tops(v.group[g]);
    return lanes;
  }

  // The top bits gathered by one multiply a group: each lands in its own
  // bit of the top byte, with no carries.
  static detail::StepMask bits(const Lanes& lanes) {
    detail::StepMask mask = 0;
    for (std::size_t g = 0; g < 8; ++g) {
      mask |= ((lanes.group[g] * 0x0002040810204081) >> 56) << (8 * g);
    }
    return mask;
  }

  static bool holds(const Bytes& v, char c) {
    const Group wanted = static_cast<unsigned char>(c) * kGroupOnes;
    Group any = 0;
    for (std::size_t g = 0; g < 8; ++g) any |= zero_tops(v.group[g] ^ wanted);
    return any != 0;
  }

  static Bytes select(const Lanes& lanes, const Bytes& v, char c) {
    const Group fill = static_cast<unsigned char>(c) * kGroupOnes;
    Bytes out;
    for (std::size_t g = 0; g < 8; ++g) {
      const Group take = (lanes.group[g] >> 7) * 0xff;
      out.group[g] = v.group[g] ^ ((v.group[g] ^ fill) & take);
    }
    return out;
  }

  static char* compress(const Bytes& v, detail::StepMask drop, char* put) {
    for (std::size_t g = 0; g < 8; ++g) {
      put = detail::compress_group(
          v.group[g], static_cast<unsigned>(drop >> (8 * g)) & 0xff, put);
    }
    return put;
  }

  template <std::size_t g>
  static char* expand_group(const Bytes& v, unsigned pattern, char* put) {
    return detail::expand_group_swar(v.group[g], pattern, put);
  }
};

}  // namespace

namespace detail {

// The bytes left after a call's last whole step, fewer than a step, by
// the same rule on their masks, a byte at a time.
template <LineEnd kLineEnd>
std::size_t end_squeeze(const char* in, std::size_t n, char* out, bool* in_word,
                        LastTwo last_two) {
  AMICI_DCHECK(n < kStep);
  StepMask spaces = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_word_space(static_cast<unsigned char>(in[i]))) {
      spaces |= StepMask{1} << i;
    }
  }
  const StepMask prior =
      StepMask{last_two.space} << 63 | StepMask{last_two.space_before} << 62;
  const StepFate fate = fate_of<kLineEnd>(spaces, prior);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const StepMask bit = StepMask{1} << i;
    if ((fate.insert & bit) != 0) out[kept++] = '\n';
    if ((fate.drop & bit) != 0) continue;
    if ((spaces & bit) == 0) {
      out[kept++] = in[i];
    } else {
      out[kept++] = (fate.newline & bit) != 0 ? '\n' : '\r';
    }
  }
  // The last two bytes seen: the input's, or those before it and it.
  const auto space_at = [&](std::size_t back) {
    if (n > back) return ((spaces >> (n - 1 - back)) & 1) != 0;
    return back - n == 0 ? last_two.space : last_two.space_before;
  };
  const bool last = space_at(0);
  const bool before_last = space_at(1);
  // A lone whitespace byte at the end still owes its '\n'.
  if (kLineEnd == LineEnd::crlf && last && !before_last) out[kept++] = '\n';
  *in_word = !last;
  return kept;
}

template std::size_t end_squeeze<LineEnd::lf>(const char*, std::size_t, char*,
                                              bool*, LastTwo);
template std::size_t end_squeeze<LineEnd::crlf>(const char*, std::size_t, char*,
                                                bool*, LastTwo);

}  // namespace detail

std::size_t portable_text_before_end(const char* data, std::size_t size) {
  if (size == 0) return 0;  // data may be null then, which memchr forbids
  const void* end = std::memchr(data, kControlZ, size);
  return end == nullptr
             ? size
             : static_cast<std::size_t>(static_cast<const char*>(end) - data);
}

const Kernel portable_kernel = detail::kernel_of<Swar, LineEnd::lf>("portable");
const Kernel portable_crlf_kernel =
    detail::kernel_of<Swar, LineEnd::crlf>("portable_crlf");

}  // namespace amici
