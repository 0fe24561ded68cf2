# Cross-builds for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu;
# the binaries run here under qemu-aarch64 (Debian's qemu-user):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(AMICI_CROSS_TRIPLE aarch64-linux-gnu)
set(AMICI_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
