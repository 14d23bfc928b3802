# The upstream source of a library that Debian has no mingw-w64 build of, for
# the Windows build: the .orig.tar.gz of Debian's own source package,
# fetched once into the build tree (scripts/debian-source.sh; the version of
# the Linux -dev package when that is installed), or the tarball a cache
# variable names; unpacked under DIR/src, again only when the tarball changes.
#   vostrel_debian_source(PACKAGE DEV_PACKAGE TARBALL_VAR DIR)
function(vostrel_debian_source package dev_package tarball_var dir)
  set(_doc "${package}'s .orig.tar.gz to build from (empty: fetched from the Debian mirror once)")
  set(${tarball_var} "" CACHE FILEPATH "${_doc}")
  set(_tarball "${${tarball_var}}")
  if(NOT _tarball OR NOT EXISTS "${_tarball}")
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${dev_package}
                    OUTPUT_VARIABLE _version RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      set(_version "")
    endif()
    message(STATUS "Fetching the source of ${package} ${_version} for the Windows build")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh ${package} ${dir}/download ${_version}
                    OUTPUT_VARIABLE _tarball OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${package}'s source could not be fetched (see above); or set ${tarball_var}")
    endif()
    set(${tarball_var} ${_tarball} CACHE FILEPATH "${_doc}" FORCE)
  endif()
  set(_stamp ${dir}/unpacked.txt)
  set(_unpacked "")
  if(EXISTS ${_stamp})
    file(READ ${_stamp} _unpacked)
  endif()
  if(NOT _unpacked STREQUAL _tarball)
    file(REMOVE_RECURSE ${dir}/src)
    file(ARCHIVE_EXTRACT INPUT ${_tarball} DESTINATION ${dir}/src)
    file(WRITE ${_stamp} ${_tarball})
  endif()
endfunction()
