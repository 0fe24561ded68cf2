# Turns the project's text files into the forms its packages carry, at
# build time:
#   cmake -DMODE=crlf -DIN=windows/README.txt -DOUT=README.txt -P text.cmake
#   cmake -DMODE=copyright -DIN=LICENSE -DTEMPLATE=copyright.in -DOUT=copyright -P text.cmake
#   cmake -DMODE=gzip -DGZIP=/bin/gzip -DIN=amici.1 -DOUT=amici.1.gz -P text.cmake
#   cmake -DMODE=archive-readme -DIN=README.md -DARCHIVE=amici-1.0.0-aarch64-linux
#     -DOUT=README.md -P text.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var IN ITEMS MODE IN OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "text.cmake: ${var} is not set")
  endif()
endforeach()

if(MODE STREQUAL "crlf")
  # CR LF line ends, as every Notepad shows them.  Older Notepads read a
  # file without a byte order mark in the ANSI code page, so a text that
  # is not plain ASCII starts with the UTF-8 mark.
  file(READ "${IN}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(REGEX MATCH "[^\t\r\n -~]" non_ascii "${text}")
  if(non_ascii)
    string(ASCII 239 187 191 bom)
    string(PREPEND text "${bom}")
  endif()
  file(WRITE "${OUT}" "${text}")

elseif(MODE STREQUAL "copyright")
  # Debian's machine-readable copyright file: the notice of the licence
  # file without its "Copyright (c)", and the licence's text after it
  # indented by one space, a blank line written as " .".
  file(READ "${IN}" text)
  string(REGEX MATCH "Copyright \\([cC]\\) ([^\n]*)\n(.*)" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "text.cmake: ${IN} has no \"Copyright (c)\" line")
  endif()
  set(AMICI_COPYRIGHT_NOTICE "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" license)
  string(REPLACE "\n" "\n " license " ${license}")
  string(REGEX REPLACE " +\n" "\n" license "${license}")
  string(REPLACE "\n\n" "\n .\n" license "${license}")
  string(REPLACE "\n\n" "\n .\n" license "${license}")
  set(AMICI_LICENSE_TEXT "${license}")
  configure_file("${TEMPLATE}" "${OUT}" @ONLY)

elseif(MODE STREQUAL "gzip")
  # Best compression and no name or time stamp in the header, so that
  # the same page always packs to the same bytes.
  execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "text.cmake: ${GZIP} failed on ${IN}: ${status}")
  endif()

elseif(MODE STREQUAL "archive-readme")
  # The README of a binary tarball: the sections of the repository's
  # README written for whoever runs the program, each between the two
  # markers below, under the title.  The install lines there name the
  # x86-64 folder; here they name this tarball's, of the version built.
  set(from "<!-- binary tarballs' README: from here -->\n")
  set(to "<!-- binary tarballs' README: to here -->\n")
  file(READ "${IN}" text)
  set(readme "# amici\n")
  string(FIND "${text}" "${from}" start)
  while(start GREATER -1)
    string(LENGTH "${from}" length)
    math(EXPR start "${start} + ${length}")
    string(SUBSTRING "${text}" ${start} -1 text)
    string(FIND "${text}" "${to}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "text.cmake: ${IN}: a section from here has no end")
    endif()
    string(SUBSTRING "${text}" 0 ${end} section)
    string(APPEND readme "\n${section}")
    string(LENGTH "${to}" length)
    math(EXPR end "${end} + ${length}")
    string(SUBSTRING "${text}" ${end} -1 text)
    string(FIND "${text}" "${from}" start)
  endwhile()
  set(x86_64 "amici-[0-9][0-9.]*-x86_64-linux")
  if(NOT readme MATCHES "${x86_64}/")
    message(FATAL_ERROR "text.cmake: the sections of ${IN} for the binary "
      "tarballs name no folder amici-<version>-x86_64-linux in their install lines")
  endif()
  string(REGEX REPLACE "${x86_64}" "${ARCHIVE}" readme "${readme}")
  file(WRITE "${OUT}" "${readme}")

else()
  message(FATAL_ERROR "text.cmake: unknown MODE ${MODE}")
endif()
