// amici: lists the words of "amici.dat", one per line, in file order.
//
// Every complete word is written before any read that may wait, so a
// reader at the other end of a pipe sees each word as soon as its end has
// been read; from a regular file, lines are written in whole blocks.
// A list that is missing, unreadable or not a file is empty.  Any other
// failure (opening, reading, memory, writing) is one message on standard
// error and status 1; the words already listed stay listed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/output_blocks.h"
#include "core/word_lister.h"
#include "platform/block_output.h"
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

// Where the lines go: standard output, in whole blocks where it can be.
class Output {
 public:
  Output(int fd, std::size_t block_size)
      : blocks_(block_size, amici::platform::can_write_in_blocks(fd)) {}

  // Writes the complete lines that are due, or all of them, and forgets
  // them.  Returns 0 or the error.
  int write(amici::WordLister& lister, bool all) {
    const std::string_view lines = lister.complete_lines();
    const std::size_t size = blocks_.take(lines.size(), all);
    if (size == 0) return 0;
    const int error = amici::platform::write_output(lines.data(), size);
    if (error == 0) {
      note_line_end({lines.data(), size});
      written_ += size;
    } else {
      cut_back({lines.data(), size});
    }
    lister.drop_complete_lines(size);
    return error;
  }

 private:
  // How far back from the end of a write to look for its last line end:
  // in a list of names it is a few bytes back.  Past a longer line the
  // blocks' own record of whole lines is used.
  static constexpr std::size_t kLineEndWindow = 256;

  void note_line_end(std::string_view written) {
    const std::size_t from =
        written.size() > kLineEndWindow ? written.size() - kLineEndWindow : 0;
    written.remove_prefix(from);
    const std::size_t at = written.rfind('\n');
    if (at != std::string_view::npos) line_end_ = written_ + from + at + 1;
  }

  // A block that ends inside a word, or a write the system stored only in
  // part, leaves a line cut when writing fails: the output is cut back to
  // its last whole line, keeping every line that was stored whole.
  void cut_back(std::string_view failed) {
    std::uint64_t keep = std::max(line_end_, blocks_.whole_lines());
    const std::uint64_t stored = amici::platform::stored_output();
    if (stored > written_) {
      const std::string_view part(
          failed.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                             stored - written_, failed.size())));
      const std::size_t at = part.rfind('\n');
      if (at != std::string_view::npos) keep = written_ + at + 1;
    }
    amici::platform::cut_output(keep);
  }

  amici::OutputBlocks blocks_;
  std::uint64_t written_ = 0;   // bytes every successful write put out
  std::uint64_t line_end_ = 0;  // of those, up to the last line end seen
};

// Writes every line held back, so that each word read stays listed, then
// reports `failure`, or the write error that came first.
template <typename Failure>
int fail_after_lines(amici::WordLister& lister, Output& output,
                     Failure failure) {
  if (const int error = output.write(lister, true)) {
    return fail("write error", error);
  }
  return failure();
}

int list_words(int fd) {
  amici::WordLister lister;
  const std::size_t chunk = amici::platform::read_chunk_size();
  Output output(fd, chunk);
  for (;;) {
    char* space = lister.input_space(chunk);
    if (space == nullptr) {
      return fail_after_lines(lister, output, fail_out_of_memory);
    }
    const amici::platform::ReadResult got =
        amici::platform::read_input(fd, space, chunk);
    if (got.error != 0) {
      return fail_after_lines(lister, output,
                              [&] { return fail(kListName, got.error); });
    }
    if (got.size == 0) break;
    lister.take_input(got.size);
    if (const int error = output.write(lister, false)) {
      return fail("write error", error);
    }
  }
  if (!lister.finish()) {
    return fail_after_lines(lister, output, fail_out_of_memory);
  }
  if (const int error = output.write(lister, true)) {
    return fail("write error", error);
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main() {
  int status = EXIT_SUCCESS;
  const amici::platform::OpenResult list =
      amici::platform::open_input(kListName);
  if (list.fd < 0) {
    if (list.error != 0) status = fail(kListName, list.error);
  } else {
    if (amici::platform::output_is_input(list.fd)) {
      status = fail_because(kListName, "input file is output file");
    } else {
      status = list_words(list.fd);
    }
    amici::platform::close_input(list.fd);
  }
  // Output that the system accepted can still fail to reach its file.
  if (const int error = amici::platform::close_output()) {
    if (status == EXIT_SUCCESS) status = fail("write error", error);
  }
  return status;
}
