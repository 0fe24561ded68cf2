// The platform's files and standard streams, reduced to what amici needs.
//
// What a stream is (a file, a pipe, a character device; which file it
// is, where it stands) is asked of the system once, when it is opened,
// and travels with it.  Every call reports failure as an error number (0
// for success) that error_text() can describe; nothing here prints or
// exits.
#ifndef AMICI_PLATFORM_IO_H
#define AMICI_PLATFORM_IO_H

#include <cstddef>
#include <cstdint>

#include "core/line_output.h"
#include "core/list_words.h"

namespace amici::platform {

// What the system says a stream is: on POSIX its file type, on Windows
// GetFileType().
enum class StreamKind {
  kClosed,
  kFile,        // a regular file; on Windows a disk file
  kPipe,        // a pipe or a FIFO; on Windows a pipe, named or not
  kCharDevice,  // a terminal, /dev/null, ...; on Windows a console or NUL
  kOther,       // a socket or a block device on POSIX, say
};

struct Stream {
  int fd = -1;
  StreamKind kind = StreamKind::kClosed;
  bool appending = false;    // every write goes to the end of the file
  std::uint64_t offset = 0;  // of a file, where the next write goes
  bool identified = false;   // device and file_id are known
  std::uint64_t device = 0;  // with file_id, which file it is
  std::uint64_t file_id = 0;
  std::size_t pipe_capacity = 0;  // of a pipe, where the system says
};

struct OpenResult {
  Stream list;  // list.fd is -1 when there is none
  int error;    // then 0 when there is no list, or why opening failed
};

// Opens the named file for reading.  A list that is missing, not readable
// by this user or not a file (a directory, say) is simply not there:
// fd -1, error 0.  Any other failure is a failure of the system (too many
// open files, an I/O error, ...) and comes back as its error.
OpenResult open_input(const char* path);

// The list opened, read through the system's calls.
class ListFile final : public ListSource {
 public:
  explicit ListFile(const Stream& list) : list_(list) {}

  // Reads what is available, up to `size` bytes, retrying interrupted
  // calls.
  ReadResult read(char* buffer, std::size_t size) override;

 private:
  const Stream& list_;
};

void close_input(const Stream& list);

// Standard output, as it was when amici started: asked of the system
// before anything else is opened, so that a closed standard output is
// seen as closed.
class StandardOutput final : public LineSink {
 public:
  StandardOutput();

  // Why the system could not say what standard output is, or 0.  A closed
  // standard output is not such a failure: it is a stream of kind kClosed,
  // which fails at the first write.  Any other failure leaves amici unable
  // to tell whether standard output is the list itself, so nothing may be
  // listed.
  int query_error() const { return error_; }

  // Writes all of data[0, size), or says how much was stored before the
  // error that stopped it.  Nothing is ever taken back.
  WriteResult write(const char* data, std::size_t size) override;

  const Stream& stream() const { return stream_; }

 private:
  Stream stream_;
  int error_ = 0;
};

// Whether standard output is the very file or FIFO that `list` reads.
// Listing it would read its own output back and never come to an end
// (`amici >> amici.dat`; a FIFO with nothing in it waits for itself
// instead), and where the shell has just emptied it (`amici > amici.dat`)
// the list is already lost: an empty listing with status 0 would hide
// that.  Either way it is refused, whatever its size.
inline bool output_is_input(const Stream& list, const Stream& output) {
  return (list.kind == StreamKind::kFile || list.kind == StreamKind::kPipe) &&
         output.kind == list.kind && list.identified && output.identified &&
         list.device == output.device && list.file_id == output.file_id;
}

// Whether complete lines may be held back to fill whole blocks of the
// output: a read of `list` never waits for a writer, and the output is a
// file that a reader does not watch line by line.
bool may_hold_lines(const Stream& list, const Stream& output);

// How many bytes to ask for per read, given where the output goes.
std::size_t read_chunk_size(const Stream& output);

// Whether a write error means that the reader of a pipe has gone: not a
// failure to report, but the end of the run, as a signal ends it where
// the system sends one.
bool reader_is_gone(int error);

// Closes standard output so that a failure to store what was written
// still shows.  Returns the error, or 0.
int close_output();

// Writes a whole line to standard error, in one call where the system
// takes it, if it can.
void write_error_line(const char* line, std::size_t size);

// A short description of an error number, such as "No such file or directory".
const char* error_text(int error);

}  // namespace amici::platform

#endif
