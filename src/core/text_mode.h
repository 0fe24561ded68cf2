// What a Windows C runtime's text mode does to a text file, done by the
// tool itself on data read and written in binary: the data ends at the
// first Ctrl-Z, and each line ends in CR LF.  Doing it here keeps the
// bytes exactly as text mode had them while the I/O stays in large blocks.
#ifndef AMICI_CORE_TEXT_MODE_H
#define AMICI_CORE_TEXT_MODE_H

#include <cstddef>
#include <span>

namespace amici {

// Ctrl-Z: a text file ends at its first such byte.
constexpr char kEndOfText = '\x1a';

struct TextMode {
  const char* name;
  // How many bytes of data[0, size) come before the first kEndOfText:
  // size when there is none.
  std::size_t (*text_before_end)(const char* data, std::size_t size);
  // Copies in[0, size) to out with each '\n' written as "\r\n" and returns
  // the number of bytes stored.  out has room for 2 * size bytes and does
  // not overlap in.
  std::size_t (*put_crlf_line_ends)(const char* in, std::size_t size,
                                    char* out);
};

// A byte at a time; runs everywhere.
extern const TextMode portable_text_mode;

// Every version this processor can run, the portable one first.
std::span<const TextMode* const> usable_text_modes();

// The fastest version this processor can run; chosen once per process.
const TextMode& best_text_mode();

}  // namespace amici

#endif
