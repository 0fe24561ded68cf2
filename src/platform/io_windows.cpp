// Windows files and standard streams, read and written through the
// system's own handles.
//
// Both the list and standard output are binary.  The C runtime's text mode
// would translate them a byte at a time and cut the output into writes of
// a few KiB; what it did is done instead, in large blocks, so that the
// bytes stay those of a Windows text program: the list ends for good at
// its first Ctrl-Z (0x1A), and every line goes out ending in CR LF, both
// done by the core's CR LF kernel as it squeezes the list.  A CR LF in the
// list needs nothing: CR is whitespace, so the words are the same.
//
// Errors are Windows system error codes, as GetLastError() gives them, so
// that a message is the system's own: the runtime's errno folds most of
// them into EINVAL.  A failure the runtime finds without asking the system
// while opening (a descriptor that is not open) keeps its errno value,
// stored negated.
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

#include "core/transfer_sizes.h"
#include "platform/io.h"

namespace amici::platform {
namespace {

// Reads ask for no more than this at once; the caller asks for a chunk.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;

// The most that one write puts out.  A console refuses a single write
// much above 32 KiB on older Windows, and writes of tens of MiB to files
// on network shares are known to fail; a longer word goes out in several
// writes.
constexpr std::size_t kConsoleWrite = std::size_t{16} * 1024;
constexpr std::size_t kWrite = std::size_t{4} * 1024 * 1024;

constexpr int kStdout = 1;

// The system's handle beneath one of the runtime's descriptors, which the
// runtime keeps as an integer.
HANDLE handle_of(int fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime's own type.
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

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

// What the system says of an open handle, in *stream.  Returns 0, or why
// the system could not say even what kind of handle it is.
int describe(int fd, HANDLE handle, Stream* stream_out) {
  Stream& stream = *stream_out;
  stream = Stream{};
  stream.fd = fd;
  if (handle == nullptr) return 0;
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  SetLastError(NO_ERROR);
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      stream.kind = StreamKind::kFile;
      break;
    case FILE_TYPE_PIPE:
      stream.kind = StreamKind::kPipe;
      break;
    case FILE_TYPE_CHAR:  // a console, or the NUL device
      stream.kind = StreamKind::kCharDevice;
      break;
    default:
      // FILE_TYPE_UNKNOWN is also how the call fails.
      if (const DWORD error = GetLastError(); error != NO_ERROR) {
        return static_cast<int>(error);
      }
      stream.kind = StreamKind::kOther;
      break;
  }
  // Which file it is stays unknown where the system will not say: Wine
  // refuses it for a standard output inherited from the shell, so this
  // fails in normal use and cannot be a reason to stop.
  BY_HANDLE_FILE_INFORMATION info;
  if (stream.kind != StreamKind::kFile ||
      GetFileInformationByHandle(handle, &info) == 0) {
    return 0;
  }
  stream.identified = true;
  stream.device = info.dwVolumeSerialNumber;
  stream.file_id =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return 0;
}

}  // namespace

OpenResult open_input(const char* path) {
  // Not inherited: amici starts no process, and a handle that leaks into
  // one would keep the list open.
  forget_system_error();
  const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int error = last_error();
    return {{}, is_no_list(error) ? 0 : error};
  }
  struct _stat info;
  if (_fstat(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return {{}, 0};
  }
  Stream list;
  if (const int error = describe(fd, handle_of(fd), &list)) {
    _close(fd);
    return {{}, error};
  }
  return {list, 0};
}

ReadResult ListFile::read(char* buffer, std::size_t size) {
  const HANDLE handle = handle_of(list_.fd);
  DWORD got = 0;
  if (ReadFile(handle, buffer,
               static_cast<DWORD>(size < kMaxRead ? size : kMaxRead), &got,
               nullptr) == 0) {
    const DWORD error = GetLastError();
    // The writer of a pipe has closed it: the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, 0};
    return {0, static_cast<int>(error)};
  }
  return {got, 0};
}

void close_input(const Stream& list) { _close(list.fd); }

StandardOutput::StandardOutput() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  error_ = describe(kStdout, handle, &stream_);
  // Where the first write goes, for whole blocks of the file: a query,
  // which moves nothing.
  LARGE_INTEGER at;
  if (stream_.kind == StreamKind::kFile &&
      SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) != 0 &&
      at.QuadPart > 0) {
    stream_.offset = static_cast<std::uint64_t>(at.QuadPart);
  }
}

bool may_hold_lines(const Stream& list, const Stream& output) {
  // The lines written are the lister's bytes, CR LF and all, so blocks of
  // them are blocks of the file.  Windows does not say whether a handle
  // only appends (cmd's >> opens the file and moves to its end, which the
  // offset above then holds).
  return list.kind == StreamKind::kFile && output.kind == StreamKind::kFile;
}

std::size_t read_chunk_size(const Stream& output) {
  if (output.kind != StreamKind::kPipe) return kChunkSize;
  // A write larger than what the pipe holds (64 KiB under Wine, which
  // does not say) waits for the reader to drain it, and the run takes half
  // as long again.  A chunk's lines are its bytes plus a CR for each line:
  // an eighth is left for those, a line rarely being shorter than 8 bytes.
  return kChunkSize - kChunkSize / 8;
}

bool reader_is_gone(int error) {
  // A pipe whose reader has closed it: Windows says "being closed", Wine
  // says "not connected"; a pipe ended is the same from the other side.
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
         error == ERROR_PIPE_NOT_CONNECTED;
}

namespace {

// Writes all of data[0, size) to `handle`; returns how much was stored and
// the error that stopped it.
WriteResult write_all(HANDLE handle, const char* data, std::size_t size) {
  std::size_t stored = 0;
  while (stored < size) {
    DWORD put = 0;
    if (WriteFile(handle, data + stored, static_cast<DWORD>(size - stored),
                  &put, nullptr) == 0) {
      // A failure that the system gives no reason for is still a failure.
      const DWORD error = GetLastError();
      return {stored + put,
              error != 0 ? static_cast<int>(error) : ERROR_WRITE_FAULT};
    }
    // A write that stores nothing will never store more.
    if (put == 0) return {stored, ERROR_DISK_FULL};
    stored += put;
  }
  return {stored, 0};
}

}  // namespace

WriteResult StandardOutput::write(const char* data, std::size_t size) {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::size_t piece =
      stream_.kind == StreamKind::kCharDevice ? kConsoleWrite : kWrite;
  std::size_t taken = 0;
  while (taken < size) {
    const std::size_t rest = size - taken;
    const WriteResult put =
        write_all(handle, data + taken, rest < piece ? rest : piece);
    taken += put.stored;
    if (put.error != 0) return {taken, put.error};
  }
  return {size, 0};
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
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  // A message is short; its line end becomes CR LF on the way.
  char crlf[1024];
  std::size_t length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (length + 2 > sizeof crlf) {
      if (write_all(handle, crlf, length).error != 0) return;
      length = 0;
    }
    if (line[i] == '\n') crlf[length++] = '\r';
    crlf[length++] = line[i];
  }
  write_all(handle, crlf, length);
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
