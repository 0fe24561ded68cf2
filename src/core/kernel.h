// The scanning kernel: the one loop that touches every input byte.
//
// A kernel copies word bytes through and replaces each run of whitespace
// that follows a word with a single '\n'.  Whitespace before the first word
// of the input vanishes.  The only state carried from one call to the next
// is whether the last byte seen was a word byte, so input may be cut into
// chunks anywhere.
//
// Output never outruns input: after k input bytes at most k output bytes
// have been stored, and a kernel stores nothing past out + n.  That lets
// the caller squeeze a buffer in place (out == in).
#ifndef AMICI_CORE_KERNEL_H
#define AMICI_CORE_KERNEL_H

#include <cstddef>
#include <span>

namespace amici {

// Whitespace is exactly what the classic "C" locale calls space:
// HT, LF, VT, FF, CR and SP.  Every other byte value is a word byte.
constexpr bool is_word_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct Kernel {
  const char* name;
  // Squeezes in[0, n) into out and returns the number of bytes stored.
  // *in_word says on entry whether the byte before in[0] was a word byte
  // and on return whether in[n - 1] was.
  std::size_t (*squeeze)(const char* in, std::size_t n, char* out,
                         bool* in_word);
};

// The kernel that runs everywhere: plain C++, eight bytes at a time in a
// 64-bit word.
extern const Kernel portable_kernel;

// Every kernel this processor can run, the portable one first.
std::span<const Kernel* const> usable_kernels();

// The fastest kernel this processor can run; chosen once per process.
const Kernel& best_kernel();

}  // namespace amici

#endif
