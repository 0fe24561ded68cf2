# Fails unless the ELF program PROGRAM, read with READELF, needs no
# shared library but the C library.  Its own dynamic loader may be named
# too (on some processors the stack protector's guard lives there): the
# loader runs every dynamic program, whatever it needs.
#   cmake -DREADELF=readelf -DPROGRAM=build/amici -P needs_libc_alone.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${READELF}" --program-headers --dynamic "${PROGRAM}"
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()

set(loader)
if(headers MATCHES "Requesting program interpreter: ([^]\n]*)\\]")
  get_filename_component(loader "${CMAKE_MATCH_1}" NAME)
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${headers}")
set(needed)
set(unwanted)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  list(APPEND needed ${library})
  if(NOT library STREQUAL "libc.so.6" AND NOT library STREQUAL loader)
    list(APPEND unwanted ${library})
  endif()
endforeach()
list(JOIN needed ", " listed)
if(unwanted OR NOT "libc.so.6" IN_LIST needed)
  message(FATAL_ERROR "${PROGRAM} needs ${listed}: not the C library alone")
endif()
message(STATUS "${PROGRAM} needs ${listed}")
