// The platform's files and standard streams, reduced to what amici needs.
//
// Every call reports failure as an error number (0 for success) that
// error_text() can describe; nothing here prints or exits.
#ifndef AMICI_PLATFORM_IO_H
#define AMICI_PLATFORM_IO_H

#include <cstddef>

namespace amici::platform {

struct ReadResult {
  std::size_t size;  // bytes read; 0 with error 0 is the end of the input
  int error;
};

struct OpenResult {
  int fd;     // the open file, or -1
  int error;  // with fd -1: 0 when there is no list, or why opening failed
};

// Opens the named file for reading.  A list that is missing, not readable
// by this user or not a file (a directory, say) is simply not there:
// fd -1, error 0.  Any other failure is a failure of the system (too many
// open files, an I/O error, ...) and comes back as its error.
OpenResult open_input(const char* path);

// Whether standard output is the very file that `fd` reads and that file
// still holds data to read: listing it would read its own output back and
// never come to an end.
bool output_is_input(int fd);

// Reads what is available, up to `size` bytes, retrying interrupted calls.
ReadResult read_input(int fd, char* buffer, std::size_t size);

void close_input(int fd);

// How many bytes to ask for per read, given where standard output goes.
std::size_t read_chunk_size();

// Writes all of buffer[0, size) to standard output, or returns the error
// that stopped it.
int write_output(const char* buffer, std::size_t size);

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
