# Cross-builds for 32-bit ARM Linux (armhf, as on many small boards) with
# Debian's g++-arm-linux-gnueabihf; the binaries run here under qemu-arm
# (Debian's qemu-user):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(AMICI_CROSS_TRIPLE arm-linux-gnueabihf)
set(AMICI_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
