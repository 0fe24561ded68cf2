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

// Opens the named file for reading, or returns -1.  Why it failed is not
// kept: a list that cannot be opened is simply empty.  A directory counts
// as a file that cannot be opened.
int open_input(const char* path);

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

// The error number meaning "out of memory".
int out_of_memory_error();

}  // namespace amici::platform

#endif
