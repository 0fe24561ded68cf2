# What the Linux cross builds share; each target's file sets
# AMICI_CROSS_TRIPLE (the Debian cross compiler's prefix) and AMICI_QEMU
# (the qemu-user program that runs its binaries here) and includes this.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${AMICI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${AMICI_CROSS_TRIPLE}-g++)

# Debian installs the target's libraries under /usr/<triple>.
set(CMAKE_FIND_ROOT_PATH /usr/${AMICI_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binaries run here under qemu, which finds the target's dynamic
# loader and libraries under the same directory.
find_program(AMICI_QEMU_PROGRAM ${AMICI_QEMU})
if(AMICI_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${AMICI_QEMU_PROGRAM} -L ${CMAKE_FIND_ROOT_PATH})
endif()
