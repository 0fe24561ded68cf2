// The memory behind the lister's buffer, the one piece of the system that
// the core needs.
//
// On Linux (buffer_memory_linux.cpp) a buffer is an anonymous mapping of
// its own, so that it grows by moving pages rather than bytes, and so that
// a long word, the one case where the buffer gets large, sits on 2 MiB
// pages.  Elsewhere, and in sanitized builds, whose checks see only the
// heap, it is the C heap (buffer_memory_heap.cpp).  The build picks one.
#ifndef AMICI_PLATFORM_BUFFER_MEMORY_H
#define AMICI_PLATFORM_BUFFER_MEMORY_H

#include <cstddef>

namespace amici::platform {

// The smallest buffer worth having: room for a chunk and a block of lines
// held back, with some to spare.  Sanitized builds start small, so that
// their tests and the fuzzer make a buffer grow as only a long word does
// otherwise.
#if defined(AMICI_SMALL_BUFFERS)
inline constexpr std::size_t kLeastBufferSize = 64;
#else
inline constexpr std::size_t kLeastBufferSize = std::size_t{256} << 10;
#endif

// The size that resize_buffer() would give when asked for at least
// `size` bytes, or 0 when none can be that large.  Never more than
// PTRDIFF_MAX, so that pointers into a buffer can be subtracted.
std::size_t buffer_size_for(std::size_t size);

// A buffer of `size` bytes, a value buffer_size_for() gave, that starts
// with the first `old_size` bytes of `buffer` (or nullptr and 0).  On
// success `buffer` is no longer to be used; on failure nullptr comes back
// and `buffer` is unchanged.
char* resize_buffer(char* buffer, std::size_t old_size, std::size_t size);

void free_buffer(char* buffer, std::size_t size);

}  // namespace amici::platform

#endif
