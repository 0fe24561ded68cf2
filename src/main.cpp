// amici: lists the words of "amici.dat", one per line, in file order.
//
// When lines go out is LineOutput's to decide; here the list is read,
// failures are reported and the status is set.  A list that is missing,
// unreadable or not a file is empty.  Any other failure (opening, reading,
// memory, writing) is one message on standard error and status 1; the
// words already listed stay listed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/line_output.h"
#include "core/transfer_sizes.h"
#include "core/word_lister.h"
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

int fail_out_of_memory() { return fail_with("amici: out of memory"); }

// A write error, unless it means the reader has gone: that ends the run
// quietly, as the signal that ends it elsewhere does.
int fail_to_write(int error) {
  if (amici::platform::reader_is_gone(error)) return EXIT_FAILURE;
  return fail("write error", error);
}

// Writes every line held back, so that each word read stays listed, then
// reports `failure`, or the write error that came first.
template <typename Failure>
int fail_after_lines(amici::WordLister& lister, amici::LineOutput& output,
                     Failure failure) {
  if (const int error = output.write_held(lister)) return fail_to_write(error);
  return failure();
}

int list_words(const amici::platform::Stream& list,
               amici::platform::StandardOutput& out) {
  amici::WordLister lister;
  const std::size_t chunk = amici::platform::read_chunk_size(out.stream());
  amici::LineOutput output =
      amici::platform::may_hold_lines(list, out.stream())
          ? amici::LineOutput(out, amici::kFileBlockSize, out.stream().offset)
          : amici::LineOutput(out);
  for (;;) {
    // Only a long word grows the buffer.  Whatever is held for a block
    // goes out first, so that it is not lost with the process when the
    // system kills it for touching the new memory.
    if (lister.input_space_grows(chunk)) {
      if (const int error = output.write_held(lister)) {
        return fail_to_write(error);
      }
    }
    char* space = lister.input_space(chunk);
    if (space == nullptr) {
      return fail_after_lines(lister, output, fail_out_of_memory);
    }
    const amici::platform::ReadResult got =
        amici::platform::read_input(list, space, chunk);
    if (got.error != 0) {
      return fail_after_lines(lister, output,
                              [&] { return fail(kListName, got.error); });
    }
    if (got.size == 0) break;
    lister.take_input(got.size);
    if (const int error = output.write_due(lister)) {
      return fail_to_write(error);
    }
    // A Windows text file ends at a Ctrl-Z: nothing after it is read.
    if (lister.text_ended()) break;
  }
  if (!lister.finish()) {
    return fail_after_lines(lister, output, fail_out_of_memory);
  }
  if (const int error = output.write_held(lister)) return fail_to_write(error);
  return EXIT_SUCCESS;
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
      status = list_words(opened.list, out);
    }
    amici::platform::close_input(opened.list);
  }
  // Output that the system accepted can still fail to reach its file.
  if (const int error = amici::platform::close_output()) {
    if (status == EXIT_SUCCESS) status = fail("write error", error);
  }
  return status;
}
