# Cross-builds the 32-bit Windows console program with Debian's mingw-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(AMICI_MINGW_PREFIX i686-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32
# model lacks.  amici starts no thread either way.
set(CMAKE_C_COMPILER ${AMICI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AMICI_MINGW_PREFIX}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${AMICI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, so that amici.exe needs no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The static runtime brings its debug sections; a release build drops them.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Programs built for Windows run on this machine under Wine.
find_program(AMICI_WINE wine)
if(AMICI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AMICI_WINE})
endif()
