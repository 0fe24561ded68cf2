// The lister's buffer as an anonymous mapping of its own.
#include <sys/mman.h>

#include <cstdint>

#include "core/buffer_memory.h"

namespace amici::buffer_memory {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// 0 when rounding would overflow, or when the buffer would be larger than
// any object may be: a mapping of 2 GiB or more is given on a 32-bit
// system.
std::size_t round_up(std::size_t size, std::size_t unit) {
  if (size > SIZE_MAX - (unit - 1)) return 0;
  const std::size_t rounded = (size + unit - 1) / unit * unit;
  return rounded <= static_cast<std::size_t>(PTRDIFF_MAX) ? rounded : 0;
}

}  // namespace

std::size_t size_for(std::size_t size) {
  // Whole 2 MiB ranges once the buffer is that large: only those can be
  // huge pages.
  return round_up(size, size < kHugePage ? kPage : kHugePage);
}

char* resize(char* buffer, std::size_t old_size, std::size_t size) {
  void* block;
  if (buffer == nullptr) {
    // An anonymous mapping has no file: its descriptor is -1.
    block =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
             -1,  // cppcheck-suppress invalidFunctionArg
             0);
  } else {
    // Grown in place where the addresses behind it are free, moved
    // elsewhere otherwise: either way the pages held are kept, not
    // copied, and no more address space is taken than the new size.
    block = mremap(buffer, old_size, size, MREMAP_MAYMOVE);
  }
  if (block == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  // A long word's fresh memory then costs a page fault per 2 MiB rather
  // than per 4 KiB.  Only advice: without transparent huge pages the
  // buffer still works.
  if (size >= kHugePage) madvise(block, size, MADV_HUGEPAGE);
#endif
  // cppcheck-suppress memleak ; handed to the caller
  return static_cast<char*>(block);
}

void free(char* buffer, std::size_t size) {
  if (buffer != nullptr) munmap(buffer, size);
}

}  // namespace amici::buffer_memory
