# The Depends field of a package whose programs need the C library alone,
# made as dpkg-shlibdeps makes it from libc6's symbols file: libc6 at the
# newest GLIBC_ symbol version the program asks for.  For the cross builds,
# whose C library dpkg-shlibdeps cannot look up here.
#   amici_libc_depends(READELF PROGRAM VARIABLE)
# or, to print it:
#   cmake -DREADELF=readelf -DPROGRAM=build/amici -P libc-depends.cmake
function(amici_libc_depends readelf program variable)
  execute_process(COMMAND "${readelf}" --version-info --wide "${program}"
    OUTPUT_VARIABLE info RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${readelf} cannot read ${program}")
  endif()
  # The versions needed, after the "Version needs" heading; the versions
  # the program defines itself come before it.
  string(REGEX REPLACE ".*Version needs section" "" needs "${info}")
  string(REGEX MATCHALL "Name: GLIBC_[0-9][0-9.]*" names "${needs}")
  set(newest)
  foreach(name IN LISTS names)
    string(REPLACE "Name: GLIBC_" "" version "${name}")
    if(NOT newest OR version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  if(NOT newest)
    message(FATAL_ERROR "${program} asks for no GLIBC_ symbol version")
  endif()
  set(${variable} "libc6 (>= ${newest})" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  amici_libc_depends("${READELF}" "${PROGRAM}" depends)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${depends}")
endif()
