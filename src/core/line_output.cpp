#include "core/line_output.h"

namespace amici {

WriteResult LineOutput::write_due(std::string_view lines) {
  std::size_t size = lines.size();
  if (block_size_ != 0) {
    // Up to the last block boundary of the output that the lines reach.
    const auto into_block =
        static_cast<std::size_t>((start_offset_ + stored_) % block_size_);
    const std::size_t reach = (into_block + size) / block_size_ * block_size_;
    size = reach < into_block ? 0 : reach - into_block;
  }
  return write(lines.data(), size);
}

WriteResult LineOutput::write(const char* data, std::size_t size) {
  if (error_ != 0) return {0, error_};
  if (size == 0) return {0, 0};
  const WriteResult result = sink_.write(data, size);
  stored_ += result.stored;
  error_ = result.error;
  return result;
}

}  // namespace amici
