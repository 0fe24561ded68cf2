// Run-time choice of the scanning kernel.
#include "core/kernel.h"

#include <array>

namespace amici {
namespace {

struct KernelList {
  std::array<const Kernel*, 4> kernels{};
  std::size_t count = 0;
};

KernelList detect_kernels() {
  KernelList list;
  list.kernels[list.count++] = &portable_kernel;
  return list;
}

const KernelList& kernel_list() {
  static const KernelList list = detect_kernels();
  return list;
}

}  // namespace

std::span<const Kernel* const> usable_kernels() {
  const KernelList& list = kernel_list();
  return {list.kernels.data(), list.count};
}

const Kernel& best_kernel() {
  // The list is ordered from slowest to fastest.
  return *usable_kernels().back();
}

}  // namespace amici
