// The memory behind the lister's buffer.
//
// On Linux a buffer is an anonymous mapping of its own, so that it can grow
// by moving pages rather than bytes, and so that a long word, the one case
// where the buffer gets large, sits on 2 MiB pages: touching fresh memory
// costs a fault per page, and a word of hundreds of megabytes would
// otherwise spend most of its time in them.  Elsewhere, and in sanitized
// builds, whose checks see only the heap, it is the C heap.
#ifndef AMICI_CORE_BUFFER_MEMORY_H
#define AMICI_CORE_BUFFER_MEMORY_H

#include <cstddef>

namespace amici::detail {

// The smallest buffer worth having.  Sanitized builds start small, so that
// their tests and the fuzzer make a buffer grow as only a long word
// does otherwise.
std::size_t least_buffer_size();

// The size that resize_buffer() would give when asked for at least
// `size` bytes, or 0 when none can be that large.
std::size_t buffer_size_for(std::size_t size);

// A buffer of `size` bytes, a value buffer_size_for() gave, that starts
// with the first `used` bytes of `buffer` (of `old_size` bytes, or nullptr
// and 0).  On success `buffer` is no longer to be used; on failure nullptr
// comes back and `buffer` is unchanged.
char* resize_buffer(char* buffer, std::size_t old_size, std::size_t used,
                    std::size_t size);

void free_buffer(char* buffer, std::size_t size);

}  // namespace amici::detail

#endif
