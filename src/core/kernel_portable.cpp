// The portable kernel: plain C++, eight bytes at a time in a 64-bit word.
//
// The bytes of a group are tested all at once with carry-free arithmetic
// on the word (SWAR): each test leaves a byte's top bit set where it holds.
// Where no whitespace byte follows another, a group maps byte for byte and
// goes out in one store; otherwise the dropped bytes are first taken out
// of the word.
//
// The word holds the group's first byte in its low bits, whatever the
// processor's byte order: on a big-endian processor it is byte-reversed
// after the load and before the store.
//
// In place, each group's store lands at out + kept with kept no larger
// than the group's offset, and ends inside the group, so no store overtakes
// input not yet read (a step loads all its groups before it stores any);
// the last few bytes go one at a time, so nothing is stored past out + n.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/kernel.h"

namespace amici {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kTops = 0x8080808080808080u;

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// On a big-endian processor, the word with its bytes the other way round:
// the load and the store both go through it.
std::uint64_t low_byte_first(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return word;
  std::uint64_t reversed = 0;
  for (unsigned k = 0; k < 8; ++k) {
    reversed = (reversed << 8) | ((word >> (8 * k)) & 0xff);
  }
  return reversed;
}

std::uint64_t load_group(const char* in) {
  std::uint64_t word = 0;
  std::memcpy(&word, in, sizeof word);
  return low_byte_first(word);
}

void store_group(char* out, std::uint64_t word) {
  word = low_byte_first(word);
  std::memcpy(out, &word, sizeof word);
}

// The top bit of each byte that is whitespace, the others clear.  Only
// the low seven bits take part in the sums, so no carry crosses into the
// next byte; a byte with its top bit set is never whitespace.
std::uint64_t whitespace(std::uint64_t word) {
  const std::uint64_t low = word & ~kTops;
  const std::uint64_t at_least_9 = low + (0x80 - 9) * kOnes;
  const std::uint64_t at_least_14 = low + (0x80 - 14) * kOnes;
  const std::uint64_t spaced = low ^ (' ' * kOnes);
  const std::uint64_t not_space = spaced + 0x7f * kOnes;
  return ((at_least_9 & ~at_least_14) | ~not_space) & ~word & kTops;
}

// The trailing bytes, one at a time.  Branch-free: the byte (or '\n' for
// a space) is always stored, and the output position advances only when
// that store is wanted.
std::size_t squeeze_bytes(const char* in, std::size_t n, char* out,
                          bool* in_word) {
  bool word = *in_word;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    const bool space = is_word_space(c);
    out[kept] = space ? '\n' : static_cast<char>(c);
    kept += static_cast<std::size_t>(!space || word);
    word = !space;
  }
  *in_word = word;
  return kept;
}

// A group's bytes with each whitespace byte made '\n', and the top bit of
// each byte to drop: whitespace after whitespace.  `space_before` carries
// the top bit of the previous byte's whitespace from group to group.
struct Group {
  std::uint64_t lines;
  std::uint64_t drop;
};

Group classify(const char* in, std::uint64_t* space_before) {
  const std::uint64_t word = load_group(in);
  const std::uint64_t spaces = whitespace(word);
  const std::uint64_t fill = (spaces >> 7) * 0xff;  // 0xff where whitespace
  const std::uint64_t lines = word ^ ((word ^ ('\n' * kOnes)) & fill);
  const std::uint64_t drop = spaces & ((spaces << 8) | *space_before);
  *space_before = spaces >> 56;
  return {lines, drop};
}

// Stores the group's kept bytes at out + kept; returns the new kept.  One
// dropped byte, the first, is taken out without a branch (nothing changes
// when none is dropped): which groups drop a byte follows no pattern a
// predictor could learn, but a group that drops more than one is rare.
// The bytes above a dropped one move down by one.
std::size_t put_group(Group group, char* out, std::size_t kept) {
  std::size_t stored = 8;
  do {
    const std::uint64_t first = group.drop & (~group.drop + 1);
    const std::uint64_t below = (first >> 7) - 1;
    group.lines = (group.lines & below) | ((group.lines >> 8) & ~below);
    group.drop = (group.drop >> 8) & ~below;
    stored -= static_cast<std::size_t>(first != 0);
  } while (group.drop != 0);
  store_group(out + kept, group.lines);
  return kept + stored;
}

std::size_t squeeze_portable(const char* in, std::size_t n, char* out,
                             bool* in_word) {
  std::size_t kept = 0;
  std::size_t i = 0;
  // Set when the byte before the group is whitespace, or there is none and
  // leading whitespace is to vanish.
  std::uint64_t space_before = *in_word ? 0 : 0x80;
  // Eight groups a step.  A step that drops nothing, as inside a long
  // word, goes out in plain stores; in a list of names most steps drop a
  // byte or two, so the branch predicts well either way.
  constexpr std::size_t kGroups = 8;
  for (; n - i >= 8 * kGroups; i += 8 * kGroups) {
    Group groups[kGroups];
    std::uint64_t drops = 0;
    for (std::size_t g = 0; g < kGroups; ++g) {
      groups[g] = classify(in + i + 8 * g, &space_before);
      drops |= groups[g].drop;
    }
    if (drops == 0) {
      for (std::size_t g = 0; g < kGroups; ++g) {
        store_group(out + kept + 8 * g, groups[g].lines);
      }
      kept += 8 * kGroups;
      continue;
    }
    for (const Group& group : groups) kept = put_group(group, out, kept);
  }
  for (; n - i >= 8; i += 8) {
    kept = put_group(classify(in + i, &space_before), out, kept);
  }
  bool word = space_before == 0;
  kept += squeeze_bytes(in + i, n - i, out + kept, &word);
  *in_word = word;
  return kept;
}

}  // namespace

const Kernel portable_kernel = {"portable", squeeze_portable};

}  // namespace amici
