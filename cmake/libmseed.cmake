# libmseed as the imported target mseed::mseed on both targets.
#   Linux: Debian's libmseed-dev (i386) through pkg-config.
#   Windows: Debian has no mingw-w64 build, so the upstream source of Debian's
#   own source package is fetched once into the build tree (scripts/
#   libmseed-source.sh) and built here as libmseed.dll, beside the programs
#   (it is LGPL: a DLL of its own, not linked in). The same version as the
#   Linux package when that is installed.
if(TARGET mseed::mseed)
  return()
endif()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MSEED REQUIRED IMPORTED_TARGET GLOBAL mseed)
  add_library(mseed::mseed ALIAS PkgConfig::MSEED)
  return()
endif()

set(VOSTREL_LIBMSEED_DIR ${CMAKE_BINARY_DIR}/_deps/libmseed)
set(VOSTREL_LIBMSEED_TARBALL "" CACHE FILEPATH
    "libmseed's .orig.tar.gz to build from (empty: fetched from the Debian mirror once)")

if(NOT VOSTREL_LIBMSEED_TARBALL OR NOT EXISTS "${VOSTREL_LIBMSEED_TARBALL}")
  execute_process(COMMAND dpkg-query -W -f=\${Version} libmseed-dev:i386
                  OUTPUT_VARIABLE _mseed_version RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(_mseed_version "")
  endif()
  message(STATUS "Fetching the source of libmseed ${_mseed_version} for the Windows build")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/libmseed-source.sh ${VOSTREL_LIBMSEED_DIR}/download
                          ${_mseed_version}
                  OUTPUT_VARIABLE _tarball OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "libmseed's source could not be fetched (see above); or set VOSTREL_LIBMSEED_TARBALL")
  endif()
  set(VOSTREL_LIBMSEED_TARBALL ${_tarball} CACHE FILEPATH
      "libmseed's .orig.tar.gz to build from (empty: fetched from the Debian mirror once)" FORCE)
endif()

# Unpacked again only when the tarball changes.
set(_stamp ${VOSTREL_LIBMSEED_DIR}/unpacked.txt)
set(_unpacked "")
if(EXISTS ${_stamp})
  file(READ ${_stamp} _unpacked)
endif()
if(NOT _unpacked STREQUAL VOSTREL_LIBMSEED_TARBALL)
  file(REMOVE_RECURSE ${VOSTREL_LIBMSEED_DIR}/src)
  file(ARCHIVE_EXTRACT INPUT ${VOSTREL_LIBMSEED_TARBALL} DESTINATION ${VOSTREL_LIBMSEED_DIR}/src)
  file(WRITE ${_stamp} ${VOSTREL_LIBMSEED_TARBALL})
endif()
file(GLOB _header ${VOSTREL_LIBMSEED_DIR}/src/*/libmseed.h)
if(NOT _header)
  message(FATAL_ERROR "${VOSTREL_LIBMSEED_TARBALL} holds no libmseed.h")
endif()
get_filename_component(_mseed_src ${_header} DIRECTORY)

# The library's sources as its own Makefile lists them; its .def names the exports.
file(READ ${_mseed_src}/Makefile _makefile)
string(REGEX MATCH "LIB_SRCS =([^\n]*\\\\\n)*[^\n]*" _srcs "${_makefile}")
string(REGEX REPLACE "LIB_SRCS =|\\\\\n" " " _srcs "${_srcs}")
separate_arguments(_srcs UNIX_COMMAND "${_srcs}")
list(TRANSFORM _srcs PREPEND ${_mseed_src}/)
add_library(mseed SHARED ${_srcs} ${_mseed_src}/libmseed.def)
set_target_properties(mseed PROPERTIES PREFIX "" OUTPUT_NAME libmseed C_VISIBILITY_PRESET default
                      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
target_compile_options(mseed PRIVATE -w)  # not our code: its warnings are not ours to fix
target_include_directories(mseed SYSTEM PUBLIC ${_mseed_src})
# libmseed.h includes windows.h: keep its min/max macros out of C++ code.
target_compile_definitions(mseed INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
add_library(mseed::mseed ALIAS mseed)
