// The lister's buffer on the C heap.
#include <cstdint>
#include <cstdlib>

#include "core/buffer_memory.h"

namespace amici::buffer_memory {

std::size_t size_for(std::size_t size) {
  // Not every C library refuses a block larger than any object may be,
  // and pointers into one could not be subtracted.
  return size <= static_cast<std::size_t>(PTRDIFF_MAX) ? size : 0;
}

char* resize(char* buffer, std::size_t /*old_size*/, std::size_t size) {
  // realloc moves a large block by remapping its pages where the C
  // library can, and the old and new blocks are never both resident.
  return static_cast<char*>(std::realloc(buffer, size));
}

void free(char* buffer, std::size_t /*size*/) { std::free(buffer); }

}  // namespace amici::buffer_memory
