#include "core/list_words.h"

#include <span>
#include <string_view>

#include "core/dcheck.h"
#include "core/word_lister.h"

namespace amici {
namespace {

// Writes the lister's complete lines that are due, or all of them, and
// drops from it what the output stored.  Returns 0, or the write's error.
int write_lines(WordLister& lister, LineOutput& output, bool all) {
  const std::string_view lines = lister.complete_lines();
  const WriteResult put =
      all ? output.write_all(lines) : output.write_due(lines);
  lister.drop_complete_lines(put.stored);
  return put.error;
}

// Writes every line held, then ends with `end`, or with the failed write
// that came first: a word read stays listed whatever stops the run.
Listing after_held_lines(WordLister& lister, LineOutput& output, Listing end) {
  if (const int error = write_lines(lister, output, true)) {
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
    const bool grows = lister.input_room_grows(chunk_size);
    std::span<char> room;
    if (!grows) room = lister.input_room(chunk_size);
    if (room.size() < chunk_size) {
      // The lines held go out before the buffer grows past its usual size
      // for a long word, so that a process killed as it touches the new
      // memory keeps them; or, when the buffer could not grow, to free
      // their room (with none held, asking again would fail again).
      const bool held = !lister.complete_lines().empty();
      if (const int error = write_lines(lister, output, true)) {
        return {Listing::End::kWriteFailed, error};
      }
      if (grows || held) room = lister.input_room(chunk_size);
    }
    // The word being read fills the buffer, and no line is held.
    if (room.empty()) return {Listing::End::kOutOfMemory, 0};
    const ReadResult got = list.read(room.data(), room.size());
    AMICI_DCHECK(got.size <= room.size());
    if (got.error != 0) {
      return after_held_lines(lister, output,
                              {Listing::End::kReadFailed, got.error});
    }
    if (got.size == 0) break;
    lister.take_input(got.size);
    if (const int error = write_lines(lister, output, false)) {
      return {Listing::End::kWriteFailed, error};
    }
    // A Windows text file ends at a Ctrl-Z: nothing after it is read.
    if (lister.text_ended()) break;
  }
  lister.finish();
  return after_held_lines(lister, output, {Listing::End::kListed, 0});
}

}  // namespace amici
