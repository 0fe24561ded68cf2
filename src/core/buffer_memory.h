// The memory behind the lister's buffer, the one thing of the system's that
// the core needs.  The core declares it; the platform layer defines it:
// on Linux (platform/buffer_memory_linux.cpp) a buffer is an anonymous
// mapping of its own, so that it grows by moving pages rather than bytes,
// and so that a long word, the one case where the buffer gets large, sits
// on 2 MiB pages.  Elsewhere, and in sanitized builds, whose checks see
// only the heap, it is the C heap (platform/buffer_memory_heap.cpp).  The
// build links one.
#ifndef AMICI_CORE_BUFFER_MEMORY_H
#define AMICI_CORE_BUFFER_MEMORY_H

#include <cstddef>

namespace amici::buffer_memory {

// The size that resize() would give when asked for at least `size` bytes,
// or 0 when none can be that large.  Never more than PTRDIFF_MAX, so that
// pointers into a buffer can be subtracted.
std::size_t size_for(std::size_t size);

// A buffer of `size` bytes, a value size_for() gave, that starts with the
// first `old_size` bytes of `buffer` (or nullptr and 0).  On success
// `buffer` is no longer to be used; on failure nullptr comes back and
// `buffer` is unchanged.
char* resize(char* buffer, std::size_t old_size, std::size_t size);

void free(char* buffer, std::size_t size);

}  // namespace amici::buffer_memory

#endif
