// The lister's loop: reads the list, chunk by chunk, into the lister and
// writes its lines through LineOutput, until the list ends or something
// fails.  This is the one place that orders those calls, and the one home
// of what happens to the lines held back for a block when the buffer must
// grow, when it cannot, and when a read fails.
#ifndef AMICI_CORE_LIST_WORDS_H
#define AMICI_CORE_LIST_WORDS_H

#include <cstddef>

#include "core/kernels/kernel.h"
#include "core/line_output.h"

namespace amici {

struct ReadResult {
  std::size_t size;  // bytes read; 0 with error 0 is the end of the list
  int error;         // 0, or why nothing was read
};

// Where the list comes from: reads what is there, up to `size` bytes, into
// `buffer`.
class ListSource {
 public:
  virtual ReadResult read(char* buffer, std::size_t size) = 0;

 protected:
  ~ListSource() = default;
};

// How a listing ended.  Every word read before the end is listed, unless
// the end is a failed write: the output then holds what it stored.
struct Listing {
  enum class End { kListed, kReadFailed, kOutOfMemory, kWriteFailed };
  End end;
  int error;  // the read's or the write's error
};

// Lists the words of `list` to `output`, asking for `chunk_size` bytes per
// read.  The buffer grows only for a word that does not fit beside a block
// of lines held back and a read: those lines go out before it grows, so
// that a process killed for touching the new memory keeps them.  When it
// cannot grow, the lines held go out and the read goes into the room left;
// memory runs out only when the word being read fills the whole buffer.
Listing list_words(ListSource& list, std::size_t chunk_size, LineOutput& output,
                   const Kernel& kernel = best_kernel());

}  // namespace amici

#endif
