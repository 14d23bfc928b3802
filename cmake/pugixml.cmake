# pugixml (XML for the inspector's StationXML) as the target pugixml::pugixml
# on both targets, linked statically (MIT licence).
#   Linux: Debian's libpugixml-dev (i386), its CMake package.
#   Windows: Debian has no mingw-w64 build: the upstream source of Debian's
#   own source package is fetched once into the build tree
#   (debian_source.cmake, as for libmseed) and its one source file built here.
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
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
vostrel_debian_source(pugixml libpugixml-dev:i386 VOSTREL_PUGIXML_TARBALL ${VOSTREL_PUGIXML_DIR})
file(GLOB _source ${VOSTREL_PUGIXML_DIR}/src/*/src/pugixml.cpp)
if(NOT _source)
  message(FATAL_ERROR "${VOSTREL_PUGIXML_TARBALL} holds no src/pugixml.cpp")
endif()
get_filename_component(_pugixml_src ${_source} DIRECTORY)
add_library(pugixml STATIC ${_source})
target_compile_options(pugixml PRIVATE -w)  # not our code: its warnings are not ours to fix
target_include_directories(pugixml SYSTEM PUBLIC ${_pugixml_src})
add_library(pugixml::pugixml ALIAS pugixml)
