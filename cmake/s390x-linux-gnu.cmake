# Cross-builds for s390x Linux, a big-endian processor, with Debian's
# g++-s390x-linux-gnu; the binaries run here under qemu-s390x (Debian's
# qemu-user):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(AMICI_CROSS_TRIPLE s390x-linux-gnu)
set(AMICI_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
