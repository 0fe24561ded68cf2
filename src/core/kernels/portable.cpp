// The portable kernels: plain C++, a machine word of bytes at a time
// (SWAR), for either line end, on every processor.  Each test leaves a
// byte's top bit set where it holds.  A group
// that drops nothing goes out in one store; otherwise its dropped bytes
// are taken out of the word first.
//
// For CR LF the first whitespace byte after a word becomes '\r', the
// second '\n', and any more are dropped; after a lone one a '\n' goes in
// front of the next word.  A group that both drops and inserts, or the
// last of a call, goes a byte at a time.
//
// The word holds the group's first byte in its low bits on either byte
// order: a big-endian processor reverses it after the load and before
// the store.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"

namespace amici {
namespace {

using detail::kWordSpaceShape;

using Word =
    std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
constexpr std::size_t kWordBytes = sizeof(Word);
constexpr unsigned kWordBits = 8 * sizeof(Word);
constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xff;
constexpr Word kTops = 0x80 * kOnes;

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// On a big-endian processor, the word with its bytes the other way round:
// the load and the store both go through it.
Word low_byte_first(Word word) {
  if constexpr (std::endian::native == std::endian::little) return word;
  Word reversed = 0;
  for (unsigned k = 0; k < kWordBytes; ++k) {
    reversed = static_cast<Word>((reversed << 8) | ((word >> (8 * k)) & 0xff));
  }
  return reversed;
}

Word load_group(const char* in) {
  Word word = 0;
  std::memcpy(&word, in, sizeof word);
  return low_byte_first(word);
}

void store_group(char* out, Word word) {
  word = low_byte_first(word);
  std::memcpy(out, &word, sizeof word);
}

// Sums of the low seven bits of a byte with these stay below 0x100.
static_assert(kWordSpaceShape.run_first >= 1 &&
              kWordSpaceShape.run_last < 0x7f);

// The top bit of each byte that is whitespace, the others clear.  Only
// the low seven bits take part in the sums, so no carry crosses into the
// next byte; a byte with its top bit set is never whitespace.
Word whitespace(Word word) {
  const Word low = word & ~kTops;
  const Word from_run = low + (0x80 - kWordSpaceShape.run_first) * kOnes;
  const Word past_run = low + (0x80 - kWordSpaceShape.run_last - 1) * kOnes;
  const Word not_lone = (low ^ (kWordSpaceShape.lone * kOnes)) + 0x7f * kOnes;
  return ((from_run & ~past_run) | ~not_lone) & ~word & kTops;
}

}  // namespace

namespace detail {

// Branch-free: a byte is always stored, and the output position advances
// only when that store is wanted.
template <LineEnd kLineEnd>
std::size_t squeeze_bytes(const char* in, std::size_t n, char* out,
                          Before* before) {
  bool previous = before->space;
  bool second = before->space_before;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    const bool space = is_word_space(c);
    if constexpr (kLineEnd == LineEnd::lf) {
      out[kept] = space ? '\n' : static_cast<char>(c);
      kept += static_cast<std::size_t>(!space || !previous);
    } else {
      // The '\n' owed to a lone whitespace byte's '\r'.
      out[kept] = '\n';
      kept += static_cast<std::size_t>(!space && previous && !second);
      out[kept] = space ? (previous ? '\n' : '\r') : static_cast<char>(c);
      kept += static_cast<std::size_t>(!(space && previous && second));
    }
    second = previous;
    previous = space;
  }
  *before = {previous, second};
  return kept;
}

template <LineEnd kLineEnd>
std::size_t end_squeeze(const char* in, std::size_t n, char* out, bool* in_word,
                        Before before) {
  std::size_t kept = squeeze_bytes<kLineEnd>(in, n, out, &before);
  if (kLineEnd == LineEnd::crlf && before.space && !before.space_before) {
    out[kept++] = '\n';
  }
  *in_word = !before.space;
  return kept;
}

template std::size_t squeeze_bytes<LineEnd::lf>(const char*, std::size_t, char*,
                                                Before*);
template std::size_t squeeze_bytes<LineEnd::crlf>(const char*, std::size_t,
                                                  char*, Before*);
template std::size_t end_squeeze<LineEnd::lf>(const char*, std::size_t, char*,
                                              bool*, Before);
template std::size_t end_squeeze<LineEnd::crlf>(const char*, std::size_t, char*,
                                                bool*, Before);

}  // namespace detail

namespace {

// A group's bytes with each whitespace byte made its line-end byte, and
// the top bits of the bytes to drop and of those to put a '\n' in front
// of.  `last` carries the previous group's whitespace.
struct Group {
  Word lines;
  Word drop;
  Word insert;
};

template <LineEnd kLineEnd>
Group classify(Word word, Word* last) {
  const Word spaces = whitespace(word);
  const Word fill = (spaces >> 7) * 0xff;  // 0xff where whitespace
  const Word previous = *last;
  *last = spaces;
  const Word after_space = (spaces << 8) | (previous >> (kWordBits - 8));
  if constexpr (kLineEnd == LineEnd::lf) {
    const Word lines = word ^ ((word ^ ('\n' * kOnes)) & fill);
    return {lines, spaces & after_space, 0};
  } else {
    const Word after_two = (spaces << 16) | (previous >> (kWordBits - 16));
    // '\r' after a word byte, '\n' ('\r' ^ 7) after whitespace.
    const Word ends = ('\r' * kOnes) ^ ((after_space >> 7) * 7);
    const Word lines = word ^ ((word ^ ends) & fill);
    return {lines, spaces & after_space & after_two,
            ~spaces & after_space & ~after_two & kTops};
  }
}

// Compresses the group to its kept bytes at out + kept; returns the new
// kept.  The first drop is taken out without a branch, since which groups
// drop a byte follows no pattern; more than one is rare.
std::size_t compress_group(Group group, char* out, std::size_t kept) {
  std::size_t stored = kWordBytes;
  do {
    const Word first = group.drop & (~group.drop + 1);
    const Word below = (first >> 7) - 1;
    group.lines = (group.lines & below) | ((group.lines >> 8) & ~below);
    group.drop = (group.drop >> 8) & ~below;
    stored -= static_cast<std::size_t>(first != 0);
  } while (group.drop != 0);
  store_group(out + kept, group.lines);
  return kept + stored;
}

// Expands the group with a '\n' in front of each byte set in `insert`, at
// out + kept; returns the new kept.  Each store writes all the bytes left
// and the next overwrites them from the '\n' on, so up to 7 bytes past
// the output are stored, inside the next group's room.
std::size_t expand_group(Group group, char* out, std::size_t kept) {
  std::size_t left = kWordBytes;
  while (group.insert != 0) {
    const auto at =
        static_cast<std::size_t>(std::countr_zero(group.insert)) / 8;
    store_group(out + kept, group.lines);
    out[kept + at] = '\n';
    kept += at + 1;
    left -= at;
    group.lines >>= 8 * at;
    group.insert = (group.insert >> (8 * at)) & ~Word{0x80};
  }
  store_group(out + kept, group.lines);
  return kept + left;
}

std::size_t squeeze_lf(const char* in, std::size_t n, char* out,
                       bool* in_word) {
  std::size_t kept = 0;
  std::size_t i = 0;
  // The top byte is whitespace when the byte before the group is, or there
  // is none and leading whitespace is to vanish.
  Word last = *in_word ? 0 : kTops;
  // Eight groups a step; a step that drops nothing, as inside a long
  // word, goes out in plain stores.
  constexpr std::size_t kGroups = 8;
  constexpr std::size_t kStep = kGroups * kWordBytes;
  static_assert(kStep <= kWidestStep);
  for (; n - i >= kStep; i += kStep) {
    Group groups[kGroups];
    Word drops = 0;
    for (std::size_t g = 0; g < kGroups; ++g) {
      groups[g] =
          classify<LineEnd::lf>(load_group(in + i + kWordBytes * g), &last);
      drops |= groups[g].drop;
    }
    if (drops == 0) {
      for (std::size_t g = 0; g < kGroups; ++g) {
        store_group(out + kept + kWordBytes * g, groups[g].lines);
      }
      kept += kStep;
      continue;
    }
    for (const Group& group : groups) kept = compress_group(group, out, kept);
  }
  for (; n - i >= kWordBytes; i += kWordBytes) {
    kept = compress_group(classify<LineEnd::lf>(load_group(in + i), &last), out,
                          kept);
  }
  const bool space = (last >> (kWordBits - 1)) != 0;
  return kept + detail::end_squeeze<LineEnd::lf>(in + i, n - i, out + kept,
                                                 in_word, {space, space});
}

std::size_t squeeze_crlf(const char* in, std::size_t n, char* out,
                         bool* in_word) {
  std::size_t kept = 0;
  std::size_t i = 0;
  Word last = *in_word ? 0 : kTops;
  for (; n - i >= kWordBytes; i += kWordBytes) {
    const Word before = last;
    const Group group = classify<LineEnd::crlf>(load_group(in + i), &last);
    // Only a group that both drops and inserts (a run of three whitespace
    // bytes beside a lone one) goes a byte at a time.
    if (group.insert == 0) {
      kept = compress_group(group, out, kept);
      continue;
    }
    if (group.drop == 0 && n - i >= 2 * kWordBytes) {
      kept = expand_group(group, out, kept);
      continue;
    }
    detail::Before bytes_before = {(before >> (kWordBits - 1)) != 0,
                                   ((before >> (kWordBits - 9)) & 1) != 0};
    kept += detail::squeeze_bytes<LineEnd::crlf>(in + i, kWordBytes, out + kept,
                                                 &bytes_before);
  }
  return kept + detail::end_squeeze<LineEnd::crlf>(
                    in + i, n - i, out + kept, in_word,
                    {(last >> (kWordBits - 1)) != 0,
                     ((last >> (kWordBits - 9)) & 1) != 0});
}

}  // namespace

std::size_t portable_text_before_end(const char* data, std::size_t size) {
  if (size == 0) return 0;  // data may be null then, which memchr forbids
  const void* end = std::memchr(data, kControlZ, size);
  return end == nullptr
             ? size
             : static_cast<std::size_t>(static_cast<const char*>(end) - data);
}

const Kernel portable_kernel = {.name = "portable",
                                .line_end = LineEnd::lf,
                                .squeeze = squeeze_lf,
                                .squeeze_text = nullptr};
const Kernel portable_crlf_kernel = {
    .name = "portable_crlf",
    .line_end = LineEnd::crlf,
    .squeeze = squeeze_crlf,
    .squeeze_text =
        detail::squeeze_text_apart<squeeze_crlf, portable_text_before_end>};

}  // namespace amici
