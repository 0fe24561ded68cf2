// The step driver's loop in each of its shapes (classify ahead or not,
// plain stores of whole steps or not, each line end), driven by a
// byte-at-a-time instruction set, against the
// reference model: on random inputs cut into random chunks, in place for
// LF, with guard bytes behind the room.  The registered kernels use only
// some of these shapes; a new kernel may take any.
#include "core/kernels/step_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "../reference_model.h"
#include "core/kernels/bytes.h"
#include "core/kernels/kernel.h"

namespace {

using amici::LineEnd;
using amici::detail::Before;

// Steps of 8 bytes squeezed by squeeze_bytes at classify time; a step is
// whole when it keeps exactly its 8 bytes.
template <LineEnd kLineEndOfSet, bool kAhead, bool kWhole>
struct ByteIsa {
  static constexpr LineEnd kLineEnd = kLineEndOfSet;
  static constexpr std::size_t kStep = 8;
  static constexpr bool kClassifyAhead = kAhead;
  static constexpr bool kStoreWholeSteps = kWhole;
  struct State {
    Before before;
  };
  struct Step {
    char out[2 * kStep];
    std::size_t kept;
  };
  static State start(bool in_word) { return {{!in_word, !in_word}}; }
  static Step classify(const char* at, State* state) {
    Step step{};
    step.kept = amici::detail::squeeze_bytes<kLineEnd>(at, kStep, step.out,
                                                       &state->before);
    return step;
  }
  static bool whole(const Step& step) { return step.kept == kStep; }
  static void store(const char* /*at*/, const Step& step, char* put) {
    std::memcpy(put, step.out, kStep);
  }
  static char* compress(const char* /*at*/, const Step& step, char* put) {
    std::memcpy(put, step.out, step.kept);
    return put + step.kept;
  }
  static char* expand(const char* at, const Step& step, char* put) {
    return compress(at, step, put);
  }
  static Before tail(const State& state) { return state.before; }
};

using Squeeze = std::size_t (*)(const char*, std::size_t, char*, bool*);

struct Shape {
  const char* name;
  LineEnd line_end;
  Squeeze squeeze;
};

template <LineEnd kLineEnd, bool kAhead, bool kWhole>
Shape shape(const char* name) {
  return {name, kLineEnd,
          amici::detail::drive_steps<ByteIsa<kLineEnd, kAhead, kWhole>>};
}

// cppcheck-suppress constParameter ; drawing a number advances the engine
std::string random_input(std::mt19937& random, std::size_t size) {
  static const char kBytes[] =
      "  \t\n\r\x1a"
      "abcdefgh";
  std::string input(size, 'x');
  for (char& c : input) c = kBytes[random() % (sizeof kBytes - 1)];
  return input;
}

TEST(StepDriver, EveryShapeMatchesTheReference) {
  const Shape shapes[] = {
      shape<LineEnd::lf, false, true>("lf"),
      shape<LineEnd::lf, true, true>("lf, classify ahead"),
      shape<LineEnd::lf, false, false>("lf, no plain store"),
      shape<LineEnd::lf, true, false>("lf, classify ahead, no plain store"),
      shape<LineEnd::crlf, false, true>("crlf"),
      shape<LineEnd::crlf, true, true>("crlf, classify ahead"),
      shape<LineEnd::crlf, true, false>("crlf, classify ahead, no plain store"),
  };
  const std::string guard(16, '?');
  for (const Shape& s : shapes) {
    std::mt19937 random(24);
    const std::string_view line_end = s.line_end == LineEnd::lf ? "\n" : "\r\n";
    for (int round = 0; round < 20000; ++round) {
      const std::string input = random_input(random, random() % 60);
      const bool in_place = s.line_end == LineEnd::lf && round % 2 == 0;
      std::string listing;
      bool in_word = false;
      for (std::size_t at = 0; at < input.size();) {
        const std::size_t size =
            std::min<std::size_t>(1 + random() % 30, input.size() - at);
        const std::size_t room = amici::output_room(s.line_end, size);
        std::string buffer =
            in_place ? input.substr(at, size) : std::string(room, '?');
        buffer += guard;
        const char* from = in_place ? buffer.data() : input.data() + at;
        const std::size_t kept = s.squeeze(from, size, buffer.data(), &in_word);
        ASSERT_EQ(buffer.substr(room), guard) << s.name << ", round " << round;
        listing.append(buffer, 0, kept);
        at += size;
      }
      if (in_word) listing += line_end;
      ASSERT_EQ(listing, amici::reference::list_words(input, true, line_end))
          << s.name << ", round " << round;
    }
  }
}

}  // namespace
