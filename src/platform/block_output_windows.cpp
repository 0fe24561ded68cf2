#include "platform/block_output.h"

namespace amici::platform {

// Each LF goes out as CR LF, so the bytes written are not the bytes
// squeezed and their block boundaries not the file's: every complete line
// is written at once.
bool can_write_in_blocks(int /*fd*/) { return false; }

void cut_output(std::uint64_t /*size*/) {}

std::uint64_t stored_output() { return 0; }

}  // namespace amici::platform
