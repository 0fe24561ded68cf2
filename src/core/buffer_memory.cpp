#include "core/buffer_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AMICI_HEAP_BUFFERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define AMICI_HEAP_BUFFERS 1
#endif

#if defined(__linux__) && !defined(AMICI_HEAP_BUFFERS)
#define AMICI_MAPPED_BUFFERS 1
#include <sys/mman.h>
#endif

namespace amici::detail {
namespace {

// 0 when rounding would overflow, or when the buffer would be larger than
// any object may be: pointers into it could no longer be subtracted.  The
// heap refuses such a block too, but a mapping of 2 GiB or more is given
// on a 32-bit system.
std::size_t round_up(std::size_t size, std::size_t unit) {
  if (size > SIZE_MAX - (unit - 1)) return 0;
  const std::size_t rounded = (size + unit - 1) / unit * unit;
  return rounded <= static_cast<std::size_t>(PTRDIFF_MAX) ? rounded : 0;
}

}  // namespace

std::size_t least_buffer_size() {
#if defined(AMICI_HEAP_BUFFERS)
  return 64;
#else
  // Room for a chunk and a block of lines held back, with some to spare.
  return std::size_t{256} << 10;
#endif
}

#if defined(AMICI_MAPPED_BUFFERS)

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The caller owns the mapping.
void* map(std::size_t size) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  // cppcheck-suppress invalidFunctionArg ; an anonymous mapping has no file
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  // cppcheck-suppress memleak ; handed to the caller
  return block == MAP_FAILED ? nullptr : block;
}

// A mapping of `size` bytes, a multiple of 2 MiB, that starts on a 2 MiB
// boundary: only whole aligned 2 MiB ranges can be huge pages.
char* map_huge(std::size_t size) {
  if (size > SIZE_MAX - kHugePage) return nullptr;
  void* raw = map(size + kHugePage);
  if (raw == nullptr) return nullptr;
  // The mapping starts on a page; how far past it the next 2 MiB
  // boundary lies is all that is needed of its address.
  const auto at = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t head = (kHugePage - at % kHugePage) % kHugePage;
  char* block = static_cast<char*>(raw) + head;
  if (head != 0) munmap(raw, head);
  munmap(block + size, kHugePage - head);
#if defined(MADV_HUGEPAGE)
  // Only advice: without transparent huge pages the buffer still works.
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

}  // namespace

std::size_t buffer_size_for(std::size_t size) {
  return round_up(size, size < kHugePage ? kPage : kHugePage);
}

char* resize_buffer(char* buffer, std::size_t old_size, std::size_t used,
                    std::size_t size) {
  if (size < kHugePage) {
    void* block = buffer == nullptr
                      ? map(size)
                      : mremap(buffer, old_size, size, MREMAP_MAYMOVE);
    return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
  }
  char* block = map_huge(size);
  if (block == nullptr || buffer == nullptr) return block;
  // The old pages are moved to the front of the new mapping, not copied.
  if (mremap(buffer, old_size, old_size, MREMAP_MAYMOVE | MREMAP_FIXED,
             block) == MAP_FAILED) {
    std::memcpy(block, buffer, used);
    munmap(buffer, old_size);
  }
  return block;
}

void free_buffer(char* buffer, std::size_t size) {
  if (buffer != nullptr) munmap(buffer, size);
}

#else

std::size_t buffer_size_for(std::size_t size) { return round_up(size, 64); }

char* resize_buffer(char* buffer, std::size_t /*old_size*/,
                    std::size_t /*used*/, std::size_t size) {
  // realloc moves a large block by remapping its pages where the C
  // library can, and the old and new blocks are never both resident.
  return static_cast<char*>(std::realloc(buffer, size));
}

void free_buffer(char* buffer, std::size_t /*size*/) { std::free(buffer); }

#endif

}  // namespace amici::detail
