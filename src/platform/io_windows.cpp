// Windows files and standard streams through the C runtime's low-level I/O.
//
// Both the list and standard output stay in text mode, the way a Windows
// console program reads and writes text: reading turns each CR LF into LF
// and stops for good at the first Ctrl-Z (0x1A); writing turns each LF
// into CR LF.  The runtime does both translations, including a CR LF pair
// split across two reads, so nothing here looks at the bytes.
//
// Errors are Windows system error codes, as GetLastError() gives them, so
// that a message is the system's own: the runtime's errno folds most of
// them into EINVAL.  A failure the runtime finds without asking the system
// (a descriptor that is not open) keeps its errno value, stored negated.
//
// No call here is interrupted by a signal, so there is no EINTR to retry.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/io.h"

namespace amici::platform {
namespace {

// The runtime takes unsigned int counts and returns int, so one call never
// asks for more than fits in both.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

unsigned int transfer_size(std::size_t size) {
  return static_cast<unsigned int>(size < kMaxTransfer ? size : kMaxTransfer);
}

constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Clears the runtime's record of the last system error before a call whose
// failure last_error() then describes.
void forget_system_error() { _doserrno = 0; }

int last_error() {
  const unsigned long system_error = _doserrno;
  if (system_error != 0) return static_cast<int>(system_error);
  return -errno;
}

// The failures of opening that mean the list is not there for this user:
// missing, not readable, or held by another program.  Anything else is
// the system failing.
bool is_no_list(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:  // a link that leads back to itself
    case -ENOENT:
    case -EACCES:
      return true;
    default:
      return false;
  }
}

}  // namespace

OpenResult open_input(const char* path) {
  // Not inherited: amici starts no process, and a handle that leaks into
  // one would keep the list open.
  forget_system_error();
  const int fd = _open(path, _O_RDONLY | _O_TEXT | _O_NOINHERIT);
  if (fd < 0) {
    const int error = last_error();
    return {-1, is_no_list(error) ? 0 : error};
  }
  struct _stat info;
  if (_fstat(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return {-1, 0};
  }
  return {fd, 0};
}

bool output_is_input(int fd) {
  // With standard output closed the list itself was given its number.
  if (fd == kStdout) return false;
  BY_HANDLE_FILE_INFORMATION input;
  BY_HANDLE_FILE_INFORMATION output;
  // The runtime hands out the system's handle as an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const HANDLE input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const HANDLE output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (input_handle == INVALID_HANDLE_VALUE || output_handle == nullptr ||
      output_handle == INVALID_HANDLE_VALUE ||
      GetFileType(output_handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(input_handle, &input) == FALSE ||
      GetFileInformationByHandle(output_handle, &output) == FALSE) {
    return false;
  }
  // As on POSIX: the same file, not empty, would be read back.
  return input.dwVolumeSerialNumber == output.dwVolumeSerialNumber &&
         input.nFileIndexHigh == output.nFileIndexHigh &&
         input.nFileIndexLow == output.nFileIndexLow &&
         (input.nFileSizeHigh != 0 || input.nFileSizeLow != 0);
}

ReadResult read_input(int fd, char* buffer, std::size_t size) {
  forget_system_error();
  const int got = _read(fd, buffer, transfer_size(size));
  if (got < 0) return {0, last_error()};
  return {static_cast<std::size_t>(got), 0};
}

void close_input(int fd) { _close(fd); }

std::size_t read_chunk_size() { return std::size_t{64} * 1024; }

int write_output(const char* buffer, std::size_t size) {
  while (size > 0) {
    // In text mode the count returned is of bytes taken from the buffer,
    // not counting the CRs added in front of each LF.
    forget_system_error();
    const int put = _write(kStdout, buffer, transfer_size(size));
    if (put < 0) return last_error();
    // A write that stores nothing will never store more.
    if (put == 0) return ERROR_DISK_FULL;
    buffer += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int close_output() {
  forget_system_error();
  if (_close(kStdout) == 0) return 0;
  // A standard output that was never open has lost nothing if nothing was
  // written to it; had anything been, the write would have failed first.
  if (errno == EBADF) return 0;
  return last_error();
}

void write_error_line(const char* line, std::size_t size) {
  const char* rest = line;
  std::size_t length = size;
  while (length > 0) {
    const int put = _write(kStderr, rest, static_cast<unsigned int>(length));
    if (put <= 0) return;
    rest += put;
    length -= static_cast<std::size_t>(put);
  }
}

const char* error_text(int error) {
  if (error < 0) return std::strerror(-error);
  static char text[256];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // The system's messages are sentences, ending in ".\r\n"; a message
  // here is one clause of a line.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "system error %d", error);
  } else {
    text[length] = '\0';
  }
  return text;
}

}  // namespace amici::platform
