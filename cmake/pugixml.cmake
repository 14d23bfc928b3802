# pugixml (XML for the inspector's StationXML) as the target pugixml::pugixml
# on both targets, linked statically (MIT licence).
#   Linux: Debian's libpugixml-dev (i386), its CMake package.
#   Windows: Debian has no mingw-w64 build: the upstream source of Debian's
#   own source package is fetched once into the build tree (scripts/
#   debian-source.sh, as for libmseed) and its one source file built here.
if(TARGET pugixml::pugixml)
  return()
endif()

if(NOT WIN32)
  find_package(pugixml CONFIG REQUIRED)
  # The imported target names the shared library; the static one needs no runtime package.
  set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
  return()
endif()

set(VOSTREL_PUGIXML_DIR ${CMAKE_BINARY_DIR}/_deps/pugixml)
set(VOSTREL_PUGIXML_TARBALL "" CACHE FILEPATH
    "pugixml's .orig.tar.gz to build from (empty: fetched from the Debian mirror once)")
if(NOT VOSTREL_PUGIXML_TARBALL OR NOT EXISTS "${VOSTREL_PUGIXML_TARBALL}")
  execute_process(COMMAND dpkg-query -W -f=\${Version} libpugixml-dev:i386
                  OUTPUT_VARIABLE _pugixml_version RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(_pugixml_version "")
  endif()
  message(STATUS "Fetching the source of pugixml ${_pugixml_version} for the Windows build")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh pugixml ${VOSTREL_PUGIXML_DIR}/download
                          ${_pugixml_version}
                  OUTPUT_VARIABLE _tarball OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "pugixml's source could not be fetched (see above); or set VOSTREL_PUGIXML_TARBALL")
  endif()
  set(VOSTREL_PUGIXML_TARBALL ${_tarball} CACHE FILEPATH
      "pugixml's .orig.tar.gz to build from (empty: fetched from the Debian mirror once)" FORCE)
endif()

set(_stamp ${VOSTREL_PUGIXML_DIR}/unpacked.txt)
set(_unpacked "")
if(EXISTS ${_stamp})
  file(READ ${_stamp} _unpacked)
endif()
if(NOT _unpacked STREQUAL VOSTREL_PUGIXML_TARBALL)
  file(REMOVE_RECURSE ${VOSTREL_PUGIXML_DIR}/src)
  file(ARCHIVE_EXTRACT INPUT ${VOSTREL_PUGIXML_TARBALL} DESTINATION ${VOSTREL_PUGIXML_DIR}/src)
  file(WRITE ${_stamp} ${VOSTREL_PUGIXML_TARBALL})
endif()
file(GLOB _source ${VOSTREL_PUGIXML_DIR}/src/*/src/pugixml.cpp)
if(NOT _source)
  message(FATAL_ERROR "${VOSTREL_PUGIXML_TARBALL} holds no src/pugixml.cpp")
endif()
get_filename_component(_pugixml_src ${_source} DIRECTORY)
add_library(pugixml STATIC ${_source})
target_compile_options(pugixml PRIVATE -w)  # not our code: its warnings are not ours to fix
target_include_directories(pugixml SYSTEM PUBLIC ${_pugixml_src})
add_library(pugixml::pugixml ALIAS pugixml)
