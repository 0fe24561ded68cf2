// POSIX files and standard streams: plain system calls, no stdio buffering.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/transfer_sizes.h"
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

// What fstat() says of an open descriptor.
Stream describe(int fd, const struct stat& info) {
  Stream stream;
  stream.fd = fd;
  stream.kind = S_ISREG(info.st_mode)    ? StreamKind::kFile
                : S_ISFIFO(info.st_mode) ? StreamKind::kPipe
                : S_ISCHR(info.st_mode)  ? StreamKind::kCharDevice
                                         : StreamKind::kOther;
  stream.identified = true;
  stream.device = static_cast<std::uint64_t>(info.st_dev);
  stream.file_id = static_cast<std::uint64_t>(info.st_ino);
  return stream;
}

}  // namespace

OpenResult open_input(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {{}, is_no_list(errno) ? 0 : errno};
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return {{}, error};
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return {{}, 0};
  }
  return {describe(fd, info), 0};
}

ReadResult ListFile::read(char* buffer, std::size_t size) {
  if (size > kMaxTransfer) size = kMaxTransfer;
  for (;;) {
    const ssize_t got = ::read(list_.fd, buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno != EINTR) return {0, errno};
  }
}

void close_input(const Stream& list) { close(list.fd); }

StandardOutput::StandardOutput() {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) {
    // Not open: every write fails, as it should once there is a word.
    if (errno != EBADF) error_ = errno;
    return;
  }
  stream_ = describe(STDOUT_FILENO, info);
  if (stream_.kind == StreamKind::kFile) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    stream_.appending = flags < 0 || (flags & O_APPEND) != 0;
    const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    stream_.offset = at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }
#if defined(F_GETPIPE_SZ)
  if (stream_.kind == StreamKind::kPipe) {
    const int capacity = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (capacity > 0)
      stream_.pipe_capacity = static_cast<std::size_t>(capacity);
  }
#endif
}

WriteResult StandardOutput::write(const char* data, std::size_t size) {
  std::size_t stored = 0;
  while (stored < size) {
    const std::size_t rest = size - stored;
    const ssize_t put = ::write(STDOUT_FILENO, data + stored,
                                rest < kMaxTransfer ? rest : kMaxTransfer);
    if (put > 0) {
      stored += static_cast<std::size_t>(put);
    } else if (put == 0) {
      return {stored, ENOSPC};  // a write that stores nothing never will
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int error = wait_until_writable(STDOUT_FILENO)) {
        return {stored, error};
      }
    } else if (errno != EINTR) {
      return {stored, errno};
    }
  }
  return {stored, 0};
}

bool may_hold_lines(const Stream& list, const Stream& output) {
  // Another writer may be appending to the same file: each write of ours
  // goes to its end, wherever that is, and blocks would not be aligned.
  return list.kind == StreamKind::kFile && output.kind == StreamKind::kFile &&
         !output.appending;
}

std::size_t read_chunk_size(const Stream& output) {
  // Never below this, so that there is at most one write per 16 KiB read.
  constexpr std::size_t kLeast = std::size_t{16} * 1024;
  // A write larger than the pipe's capacity waits for the reader to drain
  // it, and halves the speed: chunks follow a smaller pipe down.
  const std::size_t capacity = output.pipe_capacity;
  if (capacity == 0) return kChunkSize;
  return capacity < kLeast       ? kLeast
         : capacity > kChunkSize ? kChunkSize
                                 : capacity;
}

// The reader of a pipe going away raises SIGPIPE, which ends the run as it
// ends every filter's; with the signal ignored, EPIPE is a write error.
bool reader_is_gone(int /*error*/) { return false; }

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
