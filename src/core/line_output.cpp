/*
 * Takes the lister's complete lines, trims them to a block boundary if required, passes them to
 * the sink and drops them once stored.
 */
#include "core/line_output.h"

#include <string_view>

namespace amici {

int LineOutput::write(WordLister& lister, bool everything) {
  if (error_ != 0) return error_;
  const std::string_view lines = lister.complete_lines();
  std::size_t size = lines.size();
  if (block_size_ != 0 && !everything) {
    // Up to the last block boundary that the complete lines reach.
    const auto into_block = static_cast<std::size_t>(offset_ % block_size_);
    // With 4096-byte blocks at offset 100, 5000 bytes reach 4096, so 3996 go out; 50 bytes reach
    // 0, where the unsigned subtraction would wrap.
    const std::size_t reach = (into_block + size) / block_size_ * block_size_;
    size = reach < into_block ? 0 : reach - into_block;
  }
  if (size == 0) return 0;
  const WriteResult result = sink_.write(lines.data(), size);
  stored_ += result.stored;
  offset_ += result.stored;
  if (result.error != 0) {
    error_ = result.error;
    return error_;
  }
  // Dropped only now, since `lines` views the lister's text.
  lister.drop_complete_lines(size);
  return 0;
}

}  // namespace amici
