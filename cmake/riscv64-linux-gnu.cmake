# Cross-builds for 64-bit RISC-V Linux (riscv64, RV64GC); the binaries run
# here under qemu-riscv64 (Debian's qemu-user):
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
# The whole target is built by clang 19 (Debian's clang-19 and lld-19),
# whose riscv_vector.h the vector kernel needs, against the C library and
# libstdc++ of Debian's g++-riscv64-linux-gnu.  Without clang 19, or with
# -DAMICI_RISCV64_CLANG=OFF, g++ builds it with the portable kernel alone.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(AMICI_CROSS_TRIPLE riscv64-linux-gnu)
set(AMICI_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

find_program(AMICI_RISCV64_CLANG clang++-19)
find_program(AMICI_RISCV64_LLD ld.lld-19)
if(AMICI_RISCV64_CLANG AND AMICI_RISCV64_LLD)
  string(REGEX REPLACE "\\+\\+-19$" "-19" amici_clang_c "${AMICI_RISCV64_CLANG}")
  set(CMAKE_C_COMPILER ${amici_clang_c})
  set(CMAKE_CXX_COMPILER ${AMICI_RISCV64_CLANG})
  set(CMAKE_C_COMPILER_TARGET ${AMICI_CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${AMICI_CROSS_TRIPLE})
  set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
else()
  # Said once, though CMake reads this file for each language.
  get_property(said GLOBAL PROPERTY AMICI_RISCV64_TOOLCHAIN_SAID)
  if(NOT said)
    set_property(GLOBAL PROPERTY AMICI_RISCV64_TOOLCHAIN_SAID TRUE)
    message(STATUS "amici: riscv64 built by ${CMAKE_CXX_COMPILER}, with the "
      "portable kernel alone: the vector kernel needs clang++-19 and "
      "ld.lld-19 (apt-get install clang-19 lld-19)")
  endif()
endif()
