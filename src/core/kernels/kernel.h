// The scanning kernel: the one loop that touches every input byte.
//
// A kernel copies word bytes through and replaces each run of whitespace
// that follows a word with a single line end: '\n', or "\r\n" as a Windows
// text file's lines end.  Whitespace before the first word of the input
// vanishes.  The only state carried from one call to the next is whether
// the last byte seen was a word byte, so input may be cut into chunks
// anywhere: a CR LF kernel that ends a call on the first byte of a run of
// whitespace writes the whole line end then, and the rest of the run, in
// the next call, is whitespace after whitespace.
//
// An LF kernel never outruns its input: after k input bytes at most k
// output bytes have been stored, and it stores nothing past out + n, so a
// caller may squeeze a buffer in place (out == in).  A CR LF kernel turns
// a word and one separator into the word and two bytes, so its output may
// be longer than its input: it needs output_room() bytes at out, apart
// from the input.
//
// A CR LF kernel lists a Windows text file, whose data also ends at its
// first Ctrl-Z; its squeeze_text() finds that in the same pass.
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

// Ctrl-Z (SUB): a Windows text file ends at its first such byte.
constexpr char kControlZ = '\x1a';

// How many bytes of data[0, size) come before the first kControlZ: size
// when there is none, by the C library's memchr; the x86 kernels bring
// their own.
std::size_t portable_text_before_end(const char* data, std::size_t size);

struct Kernel {
  const char* name;
  // Squeezes in[0, n) into out and returns the number of bytes stored.
  // *in_word says on entry whether the byte before in[0] was a word byte
  // and on return whether in[n - 1] was.
  std::size_t (*squeeze)(const char* in, std::size_t n, char* out,
                         bool* in_word);
  LineEnd line_end;
  // Where a Windows text file's data ends, with this instruction set.
  std::size_t (*text_before_end)(const char* data, std::size_t size);
  // A CR LF kernel's squeeze for a Windows text file: squeezes the bytes
  // of in[0, n) before its first kControlZ, and says in *ended whether
  // there was one.  The vector kernels look for it as they squeeze; only
  // a call that finds one squeezes again, up to it.  Null for an LF
  // kernel.
  std::size_t (*squeeze_text)(const char* in, std::size_t n, char* out,
                              bool* in_word, bool* ended);
};

// The kernels that run everywhere: plain C++, a machine word of bytes at a
// time.
extern const Kernel portable_kernel;
extern const Kernel portable_crlf_kernel;

// Every kernel this processor can run, for both line ends, the portable
// ones first and the others from slowest to fastest.
std::span<const Kernel* const> usable_kernels();

// The fastest kernel this processor can run for a line end; chosen once
// per process.
const Kernel& best_kernel(LineEnd line_end = kNativeLineEnd);

}  // namespace amici

#endif
