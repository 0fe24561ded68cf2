// The lister when memory runs out: a request that cannot be met is
// refused, and what it already holds is kept and still comes out right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/kernels/kernel.h"
#include "core/word_lister.h"

namespace {

void feed(amici::WordLister& lister, const std::string& bytes) {
  char* space = lister.input_space(bytes.size());
  ASSERT_NE(space, nullptr);
  std::memcpy(space, bytes.data(), bytes.size());
  lister.take_input(bytes.size());
}

TEST(ListerMemory, RefusedRequestKeepsWhatIsHeld) {
  // More than any allocator can give, and more than fits beside what is
  // held at all.
  const std::size_t too_much[] = {
      std::numeric_limits<std::size_t>::max(),
      std::numeric_limits<std::size_t>::max() / 2 + 1,
  };
  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    const std::string_view line_end =
        kernel->line_end == amici::LineEnd::lf ? "\n" : "\r\n";
    const auto lines = [&](std::string_view first, std::string_view second) {
      return std::string(first) + std::string(line_end) + std::string(second) +
             std::string(line_end);
    };
    amici::WordLister lister(*kernel);
    feed(lister, "Anna Rossi Bru");
    for (const std::size_t size : too_much) {
      EXPECT_EQ(lister.input_space(size), nullptr) << kernel->name;
      EXPECT_EQ(lister.complete_lines(), lines("Anna", "Rossi"))
          << kernel->name;
      EXPECT_EQ(lister.unfinished_word_size(), 3u) << kernel->name;
    }
    lister.drop_complete_lines();
    feed(lister, "no Carla");
    EXPECT_EQ(lister.input_space(too_much[0]), nullptr) << kernel->name;
    ASSERT_TRUE(lister.finish()) << kernel->name;
    EXPECT_EQ(lister.complete_lines(), lines("Bruno", "Carla")) << kernel->name;
  }
}

}  // namespace
