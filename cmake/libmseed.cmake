# libmseed as the imported target mseed::mseed on both targets.
#   Linux: Debian's libmseed-dev (i386) through pkg-config.
#   Windows: Debian has no mingw-w64 build, so the upstream source of Debian's
#   own source package is fetched once into the build tree (debian_source.cmake)
#   and built here as libmseed.dll, beside the programs (it is LGPL: a DLL of
#   its own, not linked in). The same version as the Linux package when that
#   is installed.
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
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
vostrel_debian_source(libmseed libmseed-dev:i386 VOSTREL_LIBMSEED_TARBALL ${VOSTREL_LIBMSEED_DIR})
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
