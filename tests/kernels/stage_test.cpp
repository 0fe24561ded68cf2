// The stage of stage.h in each of its paths (the plain store of whole
// steps or not, each line end, with and without the Ctrl-Z end), over a
// plain byte-array instruction set, against the reference model: on long
// inputs whose segments take turns at being whole and dense, cut into
// random chunks, in place for LF, with guard bytes behind the room.
#include "core/kernels/stage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "../reference_model.h"
#include "core/kernels/crlf_groups.h"
#include "core/kernels/kernel.h"
#include "core/kernels/squeeze_rule.h"

namespace {

using amici::LineEnd;
using amici::detail::kStep;
using amici::detail::StepMask;

// Which of the stage's ways a step went.
struct Paths {
  std::size_t whole_stored = 0;      // the plain store
  std::size_t whole_compressed = 0;  // a whole step through compress
  std::size_t whole_expanded = 0;    // a whole CR LF step through the groups
  std::size_t stopped = 0;           // a step that held a Ctrl-Z
};
Paths paths;

template <bool kAhead>
struct PlainIsa {
  static constexpr bool classify_ahead(LineEnd /*line_end*/) { return kAhead; }
  struct Bytes {
    unsigned char b[kStep];
  };
  using Lanes = Bytes;  // 0xff where set

  static Bytes load(const char* at) {
    Bytes v;
    std::memcpy(v.b, at, kStep);
    return v;
  }
  static void store(char* put, const Bytes& v) {
    ++paths.whole_stored;
    std::memcpy(put, v.b, kStep);
  }
  static Lanes whitespace(const Bytes& v) {
    Lanes lanes;
    for (std::size_t i = 0; i < kStep; ++i) {
      lanes.b[i] = amici::is_word_space(v.b[i]) ? 0xff : 0;
    }
    return lanes;
  }
  static StepMask bits(const Lanes& lanes) {
    StepMask mask = 0;
    for (std::size_t i = 0; i < kStep; ++i) {
      if (lanes.b[i] != 0) mask |= StepMask{1} << i;
    }
    return mask;
  }
  static bool holds(const Bytes& v, char c) {
    if (std::memchr(v.b, c, kStep) == nullptr) return false;
    ++paths.stopped;
    return true;
  }
  static Bytes select(const Lanes& lanes, const Bytes& v, char c) {
    Bytes out;
    for (std::size_t i = 0; i < kStep; ++i) {
      out.b[i] = lanes.b[i] != 0 ? static_cast<unsigned char>(c) : v.b[i];
    }
    return out;
  }
  // Stores all 64 bytes, as a vector compress does.
  static char* compress(const Bytes& v, StepMask drop, char* put) {
    if (drop == 0) ++paths.whole_compressed;
    char out[kStep];
    std::memset(out, '#', kStep);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < kStep; ++i) {
      if ((drop >> i & 1) == 0) out[kept++] = static_cast<char>(v.b[i]);
    }
    std::memcpy(put, out, kStep);
    return put + kept;
  }
  static inline bool whole = false;  // so far in the step's groups
  // The table's shuffle, 16 bytes stored as pshufb stores them.
  template <std::size_t g>
  static char* expand_group(const Bytes& v, unsigned pattern, char* put) {
    // A whole step: no group has whitespace, and no '\n' is owed.
    whole = g == 0 ? (pattern >> 2) == 0 && (pattern & 3) != 2
                   : whole && (pattern >> 2) == 0;
    if (g == 7 && whole) ++paths.whole_expanded;
    unsigned char source[16];
    std::memcpy(source, v.b + 8 * g, 8);
    for (std::size_t k = 8; k < 16; k += 2) {
      source[k] = '\r';
      source[k + 1] = '\n';
    }
    const std::uint8_t* entry = amici::detail::crlf_entry(pattern);
    for (std::size_t k = 0; k < 16; ++k) {
      put[k] = entry[k] < 16 ? static_cast<char>(source[entry[k]]) : '\0';
    }
    return put + entry[amici::detail::kCrlfLengthAt];
  }
};

// A list of segments of steps, each of one kind, so that the stage's
// choice of path changes between them.
// cppcheck-suppress constParameter ; drawing a number advances the engine
std::string segmented_input(std::mt19937& random, bool text) {
  static const char* const kKinds[] = {
      "abcdefghijklmnop",    // one long word: every step whole
      "ab cd\nef g\th i",    // lone separators: whole for LF
      "a  b\r\n\r\nc \t d",  // runs: every step drops
      "ab\r\ncd\r\nef\r\n",  // pairs: whole for CR LF's rule at times
  };
  std::string input;
  const std::size_t segments = 1 + random() % 6;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::string kind = kKinds[random() % 4];
    const std::size_t size =
        amici::detail::kSegmentSteps * kStep + random() % (2 * kStep);
    for (std::size_t i = 0; i < size; ++i) {
      // A few bytes at random, so that no two segments are alike.
      input += random() % 1009 == 0 ? ' ' : kind[i % kind.size()];
    }
  }
  if (text && random() % 2 == 0) input[random() % input.size()] = '\x1a';
  return input;
}

using Squeeze = std::size_t (*)(const char*, std::size_t, char*, bool*, bool*);

template <LineEnd kLineEnd, bool kAhead>
std::size_t plain(const char* in, std::size_t n, char* out, bool* in_word,
                  bool* /*ended*/) {
  return amici::detail::squeeze<PlainIsa<kAhead>, kLineEnd>(in, n, out,
                                                            in_word);
}

struct Way {
  const char* name;
  LineEnd line_end;
  bool text;
  Squeeze squeeze;
};

TEST(Stage, EveryPathMatchesTheReference) {
  const Way ways[] = {
      {"lf", LineEnd::lf, false, plain<LineEnd::lf, false>},
      {"crlf", LineEnd::crlf, false, plain<LineEnd::crlf, false>},
      {"crlf text", LineEnd::crlf, true,
       amici::detail::squeeze_text<PlainIsa<false>>},
      {"lf, classify ahead", LineEnd::lf, false, plain<LineEnd::lf, true>},
      {"crlf, classify ahead", LineEnd::crlf, false,
       plain<LineEnd::crlf, true>},
      {"crlf text, classify ahead", LineEnd::crlf, true,
       amici::detail::squeeze_text<PlainIsa<true>>},
  };
  const std::string guard(16, '?');
  for (const Way& way : ways) {
    paths = {};
    std::mt19937 random(31);
    const std::string_view line_end =
        way.line_end == LineEnd::lf ? "\n" : "\r\n";
    for (int round = 0; round < 300; ++round) {
      const std::string input = segmented_input(random, way.text);
      const bool in_place = way.line_end == LineEnd::lf && round % 2 == 0;
      std::string listing;
      bool in_word = false;
      bool ended = false;
      for (std::size_t at = 0; at < input.size() && !ended;) {
        const std::size_t size = std::min<std::size_t>(
            1 + random() % (5 * amici::detail::kSegmentSteps * kStep),
            input.size() - at);
        const std::size_t room = amici::output_room(way.line_end, size);
        std::string buffer =
            in_place ? input.substr(at, size) : std::string(room, '?');
        buffer += guard;
        const char* from = in_place ? buffer.data() : input.data() + at;
        const std::size_t kept =
            way.squeeze(from, size, buffer.data(), &in_word, &ended);
        ASSERT_EQ(buffer.substr(room), guard)
            << way.name << ", round " << round;
        listing.append(buffer, 0, kept);
        at += size;
      }
      if (in_word) listing += line_end;
      const std::string_view text =
          way.text ? std::string_view(input).substr(0, input.find('\x1a'))
                   : std::string_view(input);
      ASSERT_EQ(listing, amici::reference::list_words(text, true, line_end))
          << way.name << ", round " << round;
    }
    // Each way went every path it has, or its cases above proved less.
    EXPECT_GT(paths.whole_stored, 0u) << way.name;
    if (way.line_end == LineEnd::lf) {
      EXPECT_GT(paths.whole_compressed, 0u) << way.name;
    } else {
      EXPECT_GT(paths.whole_expanded, 0u) << way.name;
    }
    if (way.text) {
      EXPECT_GT(paths.stopped, 0u) << way.name;
    }
  }
}

}  // namespace
