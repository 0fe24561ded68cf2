#include "core/text_mode.h"

#include <array>

#if defined(AMICI_HAVE_SSSE3_TEXT_KERNEL) && \
    (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define AMICI_DETECT_SSSE3 1
#include <cpuid.h>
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
#if defined(AMICI_DETECT_SSSE3)
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // SSE2 (edx bit 26) and SSSE3 (ecx bit 9).  __get_cpuid also checks that
  // there is a cpuid at all, which a 32-bit build cannot take for granted.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & (1u << 26)) != 0 &&
      (ecx & (1u << 9)) != 0) {
    list.modes[list.count++] = &ssse3_text_mode;
  }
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
