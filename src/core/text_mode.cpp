#include "core/text_mode.h"

#include <array>

#if defined(AMICI_HAVE_SSSE3_TEXT_KERNEL)
#include "core/kernel_x86.h"
#endif

namespace amici {

#if defined(AMICI_HAVE_SSSE3_TEXT_KERNEL)
extern const TextMode ssse3_text_mode;  // text_mode_ssse3.cpp
#endif

namespace {

std::size_t portable_text_before_end(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == kEndOfText) return i;
  }
  return size;
}

std::size_t portable_put_crlf_line_ends(const char* in, std::size_t size,
                                        char* out) {
  char* const start = out;
  for (std::size_t i = 0; i < size; ++i) {
    // Without a branch: line ends come every few bytes, too irregularly
    // for a branch to be predicted.  A CR is stored every time and kept
    // only in front of a LF.
    const char c = in[i];
    *out = '\r';
    out += c == '\n' ? 1 : 0;
    *out++ = c;
  }
  return static_cast<std::size_t>(out - start);
}

struct TextModeList {
  std::array<const TextMode*, 2> modes{};
  std::size_t count = 0;
};

TextModeList detect() {
  TextModeList list;
  list.modes[list.count++] = &portable_text_mode;
#if defined(AMICI_HAVE_SSSE3_TEXT_KERNEL)
  if (x86_features().ssse3) list.modes[list.count++] = &ssse3_text_mode;
#endif
  return list;
}

}  // namespace

const TextMode portable_text_mode = {"portable", portable_text_before_end,
                                     portable_put_crlf_line_ends};

std::span<const TextMode* const> usable_text_modes() {
  static const TextModeList list = detect();
  return {list.modes.data(), list.count};
}

const TextMode& best_text_mode() { return *usable_text_modes().back(); }

}  // namespace amici
