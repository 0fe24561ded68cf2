#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/block_output.h"

namespace amici::platform {
namespace {

// Set only once standard output is known to be this run's own file.
bool may_cut = false;
off_t output_start = 0;

}  // namespace

bool can_write_in_blocks(int fd) {
  struct stat input;
  struct stat output;
  if (fstat(fd, &input) != 0 || !S_ISREG(input.st_mode)) return false;
  if (fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(output.st_mode)) {
    return false;
  }
  // Another writer may be appending to the same file.
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return false;
  // Anything behind the offset is someone else's, and not to be cut.
  const off_t start = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (start < 0 || start != output.st_size) return false;
  output_start = start;
  may_cut = true;
  return true;
}

void cut_output(std::uint64_t size) {
  if (!may_cut) return;
  const auto length = static_cast<off_t>(output_start + size);
  while (ftruncate(STDOUT_FILENO, length) != 0 && errno == EINTR) {
  }
}

std::uint64_t stored_output() {
  if (!may_cut) return 0;
  const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (at < output_start) return 0;
  return static_cast<std::uint64_t>(at - output_start);
}

}  // namespace amici::platform
