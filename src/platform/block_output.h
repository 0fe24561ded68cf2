// Whether the output may be written in whole blocks, and taking back a
// cut line when writing it fails.
#ifndef AMICI_PLATFORM_BLOCK_OUTPUT_H
#define AMICI_PLATFORM_BLOCK_OUTPUT_H

#include <cstdint>

namespace amici::platform {

// Whether lines may be held back to fill whole blocks: the list `fd` is a
// regular file, which a read never waits on, and standard output is a
// regular file that this run extends from its end, not in append mode,
// so that cut_output() takes back only what this run wrote.
bool can_write_in_blocks(int fd);

// Cuts standard output back to `size` bytes past where it stood when
// can_write_in_blocks() said yes, as far as the system lets it.
void cut_output(std::uint64_t size);

// How many bytes standard output has stored since then, failed writes
// included; 0 when it is not written in blocks.
std::uint64_t stored_output();

}  // namespace amici::platform

#endif
