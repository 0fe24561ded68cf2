#include "core/list_words.h"

#include <span>

#include "core/dcheck.h"
#include "core/word_lister.h"

namespace amici {
namespace {

// Writes every line held, then ends with `end`, or with the failed write
// that came first: a word read stays listed whatever stops the run.
Listing after_held_lines(WordLister& lister, LineOutput& output, Listing end) {
  if (const int error = output.write_held(lister)) {
    return {Listing::End::kWriteFailed, error};
  }
  return end;
}

}  // namespace

Listing list_words(ListSource& list, std::size_t chunk_size, LineOutput& output,
                   const Kernel& kernel) {
  AMICI_DCHECK(chunk_size > 0);
  WordLister lister(kernel);
  for (;;) {
    // The buffer grows past its usual size only for a long word.
    if (lister.input_space_grows(chunk_size)) {
      if (const int error = output.write_held(lister)) {
        return {Listing::End::kWriteFailed, error};
      }
    }
    std::span<char> space = lister.input_space(chunk_size);
    if (space.size() < chunk_size && !lister.complete_lines().empty()) {
      // The buffer could not grow: the lines held free their room.
      if (const int error = output.write_held(lister)) {
        return {Listing::End::kWriteFailed, error};
      }
      space = lister.input_space(chunk_size);
    }
    // The word being read fills the buffer, and no line is held.
    if (space.empty()) return {Listing::End::kOutOfMemory, 0};
    const ReadResult got = list.read(space.data(), space.size());
    AMICI_DCHECK(got.size <= space.size());
    if (got.error != 0) {
      return after_held_lines(lister, output,
                              {Listing::End::kReadFailed, got.error});
    }
    if (got.size == 0) break;
    lister.take_input(got.size);
    if (const int error = output.write_due(lister)) {
      return {Listing::End::kWriteFailed, error};
    }
    // A Windows text file ends at a Ctrl-Z: nothing after it is read.
    if (lister.text_ended()) break;
  }
  lister.finish();
  return after_held_lines(lister, output, {Listing::End::kListed, 0});
}

}  // namespace amici
