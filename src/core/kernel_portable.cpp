#include "core/kernel.h"

namespace amici {
namespace {

std::size_t squeeze_portable(const char* in, std::size_t n, char* out,
                             bool* in_word) {
  // Branch-free: the byte (or '\n' for a space) is always stored, and the
  // output position advances only when that store is wanted.  The store
  // lands at or behind the byte being read, so working in place is safe.
  bool word = *in_word;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    const bool space = is_word_space(c);
    out[kept] = space ? '\n' : static_cast<char>(c);
    kept += static_cast<std::size_t>(!space || word);
    word = !space;
  }
  *in_word = word;
  return kept;
}

}  // namespace

const Kernel portable_kernel = {"portable", squeeze_portable};

}  // namespace amici
