// POSIX files and standard streams: plain system calls, no stdio buffering.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/io.h"

namespace amici::platform {
namespace {

// One read or write never asks for more than this: POSIX leaves larger
// counts implementation-defined, and Linux stops at about 2 GiB anyway.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Waits until a non-blocking descriptor can take more output.
// Returns 0, or the error that makes waiting pointless.
int wait_until_writable(int fd) {
  struct pollfd target = {};
  target.fd = fd;
  target.events = POLLOUT;
  for (;;) {
    const int ready = poll(&target, 1, -1);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// The failures of open() that mean the list is not there for this user:
// missing, not readable, or not a file.  Anything else is the system
// failing (no descriptors or memory left, an I/O error).
bool is_no_list(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    // A socket, or a device with nothing behind it: no driver for its
    // major number (ENODEV) or none for its minor (ENXIO).
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

}  // namespace

OpenResult open_input(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, is_no_list(errno) ? 0 : errno};
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return {-1, error};
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return {-1, 0};
  }
  return {fd, 0};
}

bool output_is_input(int fd) {
  // With standard output closed the list itself was given its number.
  if (fd == STDOUT_FILENO) return false;
  struct stat input;
  struct stat output;
  if (fstat(fd, &input) != 0 || fstat(STDOUT_FILENO, &output) != 0) {
    return false;
  }
  // The list is read from its start; an output that is the same regular
  // file and not empty (appended to, or opened without truncating) would
  // be read back.  One the shell has just emptied is an empty list.
  return S_ISREG(input.st_mode) && input.st_dev == output.st_dev &&
         input.st_ino == output.st_ino && input.st_size > 0;
}

ReadResult read_input(int fd, char* buffer, std::size_t size) {
  if (size > kMaxTransfer) size = kMaxTransfer;
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno != EINTR) return {0, errno};
  }
}

void close_input(int fd) { close(fd); }

std::size_t read_chunk_size() {
  // Measured on 256 MiB of names: 64 KiB beats both smaller and larger
  // chunks into a regular file too, since the chunk is read, squeezed and
  // written while it sits in the processor's L2 cache; at 256 KiB the
  // run takes half as long again.
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
#if defined(F_GETPIPE_SZ)
  // Never below this, so that there is at most one write per 16 KiB read.
  constexpr std::size_t kLeast = std::size_t{16} * 1024;
  // A write larger than the pipe's capacity waits for the reader to drain
  // it, and halves the speed: chunks follow a smaller pipe down.
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
    const int capacity = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (capacity > 0) {
      const auto size = static_cast<std::size_t>(capacity);
      return size < kLeast ? kLeast : size > kChunk ? kChunk : size;
    }
  }
#endif
  return kChunk;
}

int write_output(const char* buffer, std::size_t size) {
  while (size > 0) {
    const std::size_t ask = size < kMaxTransfer ? size : kMaxTransfer;
    const ssize_t put = write(STDOUT_FILENO, buffer, ask);
    if (put > 0) {
      buffer += put;
      size -= static_cast<std::size_t>(put);
    } else if (put == 0) {
      return ENOSPC;  // a write that stores nothing will never store more
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int error = wait_until_writable(STDOUT_FILENO)) return error;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int close_output() {
  if (close(STDOUT_FILENO) == 0) return 0;
  // A standard output that was never open has lost nothing if nothing was
  // written to it; had anything been, the write would have failed first.
  if (errno == EBADF || errno == EINTR) return 0;
  return errno;
}

void write_error_line(const char* line, std::size_t size) {
  const char* rest = line;
  std::size_t length = size;
  while (length > 0) {
    const ssize_t put = write(STDERR_FILENO, rest, length);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      // A non-blocking standard error waits for room as standard output
      // does; otherwise the one message of the run would be lost.
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
          wait_until_writable(STDERR_FILENO) == 0) {
        continue;
      }
      return;
    }
    rest += put;
    length -= static_cast<std::size_t>(put);
  }
}

const char* error_text(int error) { return std::strerror(error); }

}  // namespace amici::platform
