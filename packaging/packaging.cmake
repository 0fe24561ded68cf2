# What `cmake --install` puts in place and what cpack packs: on Windows a
# zip to unpack and run where it lies, elsewhere the FHS layout, packed by
# `cpack -G DEB` into a Debian package.  Included from the top-level
# CMakeLists.txt once the amici target exists.
#
# The install component "archive" is the folder of a release archive,
# AMICI_ARCHIVE_NAME, which scripts/release packs: on Windows the zip's,
# elsewhere a folder with amici, its manual page, a README for whoever
# runs it and the licence, left out of a plain install:
#   cmake --install build --strip --component archive --prefix DIR/<name>
include(GNUInstallDirs)

set(AMICI_SUMMARY "list the words of amici.dat, one per line")
set(AMICI_AUTHORS "The amici authors")
# The notice is written once, in LICENSE; the packages quote it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE AMICI_COPYRIGHT
  REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT AMICI_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no Copyright line")
endif()

set(amici_text_script ${CMAKE_CURRENT_LIST_DIR}/text.cmake)
# amici_text(<output> <mode> <input> [<variable>=<value>...]) makes
# <output> in the build directory from <input> when the tool is built.
function(amici_text output mode input)
  set(defines)
  foreach(define IN LISTS ARGN)
    list(APPEND defines -D${define})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DIN=${input}
      -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${output} ${defines}
      -P ${amici_text_script}
    DEPENDS ${input} ${amici_text_script}
    COMMENT "Generating ${output}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY AMICI_PACKAGE_TEXTS
    ${CMAKE_CURRENT_BINARY_DIR}/${output})
endfunction()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${AMICI_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${AMICI_SUMMARY})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # Explorer's Properties show the version, made from the project's; the
  # manifest tells Windows that amici.exe is a program of today's Windows.
  enable_language(RC)
  string(SUBSTRING ${AMICI_SUMMARY} 0 1 first)
  string(SUBSTRING ${AMICI_SUMMARY} 1 -1 rest)
  string(TOUPPER ${first} first)
  set(AMICI_FILE_DESCRIPTION "${first}${rest}")
  set(AMICI_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/amici.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/amici.rc.in amici.rc @ONLY)
  target_sources(amici PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/amici.rc)
  # The resource compiler reads the manifest in; a change to it compiles
  # the resources again.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/amici.rc PROPERTIES
    OBJECT_DEPENDS ${AMICI_MANIFEST})

  # amici.exe with a README for whoever unzips it and the licence beside
  # it, as text files that Notepad opens.
  amici_text(README.txt crlf ${CMAKE_CURRENT_LIST_DIR}/windows/README.txt)
  amici_text(LICENSE.txt crlf ${PROJECT_SOURCE_DIR}/LICENSE)
  install(TARGETS amici RUNTIME DESTINATION . COMPONENT archive)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt
    ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT archive)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  set(AMICI_ARCHIVE_NAME ${CPACK_PACKAGE_FILE_NAME} CACHE INTERNAL
    "The release archive's name")
else()
  # amici_install_program(<destination> [<install option>...])
  function(amici_install_program destination)
    install(TARGETS amici RUNTIME DESTINATION ${destination} ${ARGN})
    # A stripped install (cpack's too) also drops the compilers' version
    # strings, as Debian's own strip step does.
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_STRIP)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_STRIP}\"
            --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:amici>\"
            COMMAND_ERROR_IS_FATAL ANY)
        endif()" ${ARGN})
    endif()
  endfunction()
  amici_install_program(${CMAKE_INSTALL_BINDIR})

  # The release archive for any Linux of this processor, named as uname -m
  # names it; 32-bit ARM by its float ABI too, as Debian does (armhf).
  if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm.*hf$")
    set(amici_archive_arch armhf)
  elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm")
    set(amici_archive_arch armel)
  else()
    set(amici_archive_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(AMICI_ARCHIVE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${amici_archive_arch}-linux
    CACHE INTERNAL "The release archive's name")
  amici_install_program(. COMPONENT archive EXCLUDE_FROM_ALL)
  # Its README is for whoever runs this program: the repository README's
  # sections for users, with this folder's name in the install lines.
  amici_text(README.md archive-readme ${PROJECT_SOURCE_DIR}/README.md
    ARCHIVE=${AMICI_ARCHIVE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/man/amici.1 ${CMAKE_CURRENT_BINARY_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  amici_text(copyright copyright ${PROJECT_SOURCE_DIR}/LICENSE
    TEMPLATE=${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Manual pages and changelogs are installed compressed, as Debian
  # policy asks; a system without gzip gets them as they are.
  find_program(AMICI_GZIP gzip)
  if(AMICI_GZIP)
    amici_text(amici.1.gz gzip ${PROJECT_SOURCE_DIR}/man/amici.1
      GZIP=${AMICI_GZIP})
    amici_text(changelog.gz gzip ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
      GZIP=${AMICI_GZIP})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/amici.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/man/amici.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
      DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()

  # `cpack -G DEB` makes amici_<version>_<arch>.deb.  Whoever ships the
  # package under their own name sets the maintainer to themselves.
  set(AMICI_PACKAGE_MAINTAINER "${AMICI_AUTHORS} <amici@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${AMICI_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # dpkg's name for the target's architecture, not this machine's.
    find_program(AMICI_DPKG_ARCHITECTURE dpkg-architecture)
    if(AMICI_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
      execute_process(COMMAND ${AMICI_DPKG_ARCHITECTURE}
          -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    # dpkg-shlibdeps finds no package of the target's C library here (the
    # cross compiler's is another package, with shlibs but no symbols):
    # the Depends is made at package time by the rule it follows natively.
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake
      CONTENT "if(CPACK_GENERATOR STREQUAL \"DEB\")
  include(${CMAKE_CURRENT_LIST_DIR}/debian/libc-depends.cmake)
  amici_libc_depends(\"${CMAKE_READELF}\" \"$<TARGET_FILE:amici>\"
    CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
")
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION
"amici reads the file amici.dat in the current working directory and
writes each of its whitespace-separated words to standard output on a
line of its own, in file order. Every byte of a word is copied unchanged,
with no encoding assumed.

The file is streamed, never loaded whole; through a pipe the words follow
the input as it arrives. A read or write error stops the listing with one
message and a non-zero exit status; what was written before it stays as it
was written.")
endif()

get_property(amici_package_texts GLOBAL PROPERTY AMICI_PACKAGE_TEXTS)
add_custom_target(amici_package_texts ALL DEPENDS ${amici_package_texts})
include(CPack)
