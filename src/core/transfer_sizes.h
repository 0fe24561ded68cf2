// The sizes that the list is read in and that lines are written in, named
// once for the platform layers, the lister and the tests.
#ifndef AMICI_CORE_TRANSFER_SIZES_H
#define AMICI_CORE_TRANSFER_SIZES_H

#include <cstddef>

namespace amici {

// The most that one read asks for: a chunk is read, squeezed and written
// while it is still in the processor's L2 cache.
inline constexpr std::size_t kChunkSize = std::size_t{64} << 10;

// Into a regular file, lines go out in whole blocks of this size, aligned
// to the file's offsets: a file system takes large aligned writes for much
// less than others (docs/performance-history.md has the figures).
inline constexpr std::size_t kFileBlockSize = std::size_t{256} << 10;

}  // namespace amici

#endif
