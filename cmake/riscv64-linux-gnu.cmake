# Cross-builds for 64-bit RISC-V Linux (riscv64, RV64GC) with Debian's
# g++-riscv64-linux-gnu; the binaries run here under qemu-riscv64
# (Debian's qemu-user).  The portable kernel alone serves it:
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(AMICI_CROSS_TRIPLE riscv64-linux-gnu)
set(AMICI_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
