// amici: lists the words of "amici.dat", one per line, in file order.
//
// Reading the list and writing its lines is the core's (list_words.h);
// here the streams are opened, failures are reported and the status is
// set.  A list that is missing, unreadable or not a file is empty.  Any
// other failure (opening, reading, memory, writing) is one message on
// standard error and status 1; the words already listed stay listed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/line_output.h"
#include "core/list_words.h"
#include "core/transfer_sizes.h"
#include "platform/io.h"

namespace {

constexpr const char kListName[] = "amici.dat";

// Reports a failure as one line on standard error.  The line is put
// together whole and written at once, so that lines from several
// processes sharing the terminal do not interleave mid-line.
int fail_with(const char* message) {
  char line[512];
  std::size_t length = std::strlen(message);
  if (length > sizeof line - 1) length = sizeof line - 1;
  std::memcpy(line, message, length);
  line[length++] = '\n';
  amici::platform::write_error_line(line, length);
  return EXIT_FAILURE;
}

int fail_because(const char* subject, const char* reason) {
  char message[256];
  std::snprintf(message, sizeof message, "amici: %s: %s", subject, reason);
  return fail_with(message);
}

int fail(const char* subject, int error) {
  return fail_because(subject, amici::platform::error_text(error));
}

// A write error, unless it means the reader has gone: that ends the run
// quietly, as the signal that ends it elsewhere does.
int fail_to_write(int error) {
  if (amici::platform::reader_is_gone(error)) return EXIT_FAILURE;
  return fail("write error", error);
}

int run_listing(const amici::platform::Stream& list,
                amici::platform::StandardOutput& out) {
  amici::platform::ListFile file(list);
  amici::LineOutput output =
      amici::platform::may_hold_lines(list, out.stream())
          ? amici::LineOutput(out, amici::kFileBlockSize, out.stream().offset)
          : amici::LineOutput(out);
  const amici::Listing listing = amici::list_words(
      file, amici::platform::read_chunk_size(out.stream()), output);
  switch (listing.end) {
    case amici::Listing::End::kListed:
      return EXIT_SUCCESS;
    case amici::Listing::End::kReadFailed:
      return fail(kListName, listing.error);
    case amici::Listing::End::kOutOfMemory:
      return fail_with("amici: out of memory");
    case amici::Listing::End::kWriteFailed:
      return fail_to_write(listing.error);
  }
  return EXIT_FAILURE;
}

}  // namespace

int main() {
  // Before the list is opened: with standard output closed, the list
  // would be given its descriptor.
  amici::platform::StandardOutput out;
  // Without knowing what standard output is, amici cannot tell whether it
  // is the list itself, which it would read back without end.
  if (const int error = out.query_error())
    return fail("standard output", error);
  int status = EXIT_SUCCESS;
  const amici::platform::OpenResult opened =
      amici::platform::open_input(kListName);
  if (opened.list.fd < 0) {
    if (opened.error != 0) status = fail(kListName, opened.error);
  } else {
    if (amici::platform::output_is_input(opened.list, out.stream())) {
      status = fail_because(kListName, "input file is output file");
    } else {
      status = run_listing(opened.list, out);
    }
    amici::platform::close_input(opened.list);
  }
  // Output that the system accepted can still fail to reach its file.
  if (const int error = amici::platform::close_output()) {
    if (status == EXIT_SUCCESS) status = fail("write error", error);
  }
  return status;
}
