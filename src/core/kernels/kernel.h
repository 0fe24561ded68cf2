// The scanning kernel: the one loop that touches every input byte.
//
// A kernel copies word bytes through and turns each run of whitespace
// after a word into one line end, '\n' or "\r\n".  Whitespace before the
// first word vanishes.  The only state between calls is whether the last
// byte was a word byte, so input may be cut into chunks anywhere.
//
// An LF kernel may squeeze in place (out == in): it never stores more
// bytes than it has read, nor past out + n.  A CR LF kernel may store
// more than it reads, up to output_room(), apart from its input.
#ifndef AMICI_CORE_KERNELS_KERNEL_H
#define AMICI_CORE_KERNELS_KERNEL_H

#include <cstddef>
#include <span>

#include "core/kernels/word_space.h"

namespace amici {

enum class LineEnd : unsigned char { lf, crlf };

// How this platform's text files end their lines: what the tool writes.
#if defined(_WIN32)
inline constexpr LineEnd kNativeLineEnd = LineEnd::crlf;
#else
inline constexpr LineEnd kNativeLineEnd = LineEnd::lf;
#endif

// The room a kernel may store into for n input bytes.
constexpr std::size_t output_room(LineEnd line_end, std::size_t n) {
  return line_end == LineEnd::lf ? n : 2 * n;
}

// No kernel's step is wider (each checks at compile time): the tests put
// every case at each offset of two steps this wide.
inline constexpr std::size_t kWidestStep = 64;

// Ctrl-Z (SUB): a Windows text file ends at its first such byte.
constexpr char kControlZ = '\x1a';

// How many bytes of data[0, size) come before the first kControlZ (size
// when there is none).
std::size_t portable_text_before_end(const char* data, std::size_t size);

struct Kernel {
  const char* name;
  // CR LF line ends mean a kernel for Windows text files, whose data ends
  // at the first Ctrl-Z: squeeze_text finds it.
  LineEnd line_end;
  // Squeezes in[0, n) into out; returns the bytes stored.  *in_word says
  // on entry whether the byte before in[0] was a word byte, on return
  // whether in[n - 1] was.
  std::size_t (*squeeze)(const char* in, std::size_t n, char* out,
                         bool* in_word);
  // For CR LF: squeezes the bytes before the first Ctrl-Z of in[0, n) and
  // says in *ended whether there was one.  Null for LF.
  std::size_t (*squeeze_text)(const char* in, std::size_t n, char* out,
                              bool* in_word, bool* ended);
};

// The kernels that run everywhere: plain C++, a machine word at a time.
extern const Kernel portable_kernel;
extern const Kernel portable_crlf_kernel;

// Every kernel this build has, slowest first: the portable pair (LF
// first), then the vector kernels of select.cpp's table, row by row.
std::span<const Kernel* const> built_kernels();

// The kernels of built_kernels() that this processor can run, in the same
// order.
std::span<const Kernel* const> usable_kernels();

// Whether this processor can run `kernel`, one of built_kernels().
bool can_run(const Kernel& kernel);

// The fastest kernel this processor can run for a line end, the last of
// usable_kernels() with that line end; chosen once per process.
const Kernel& best_kernel(LineEnd line_end = kNativeLineEnd);

}  // namespace amici

#endif
