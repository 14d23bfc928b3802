# Packages of an install: .deb files for linux-i386, a .zip for windows-i686
# (cpack --preset <preset>: the files land in build/<preset>/packages).
set(CPACK_PACKAGE_NAME vostrel-native)
set(CPACK_PACKAGE_VENDOR "Vostrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Native libraries of the seismic acquisition system: ring buffer reader, ring store, JNI bridges, rbf-inspect")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "Vostrel native team <native@vostrel.invalid>")
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-i686)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # The Debian packages (packaging/debian/control: libraries, -dev, tools, each
  # with -dbgsym) come from packaging/make_debs.sh, which installs each
  # component itself and builds with dpkg-deb, as debhelper would.
  set(CPACK_GENERATOR External)
  set(CPACK_SYSTEM_NAME linux-i386)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VostrelDebs.cmake)
  set(CPACK_VOSTREL_MAKE_DEBS ${PROJECT_SOURCE_DIR}/packaging/make_debs.sh)
  set(CPACK_VOSTREL_BUILD_DIR ${CMAKE_BINARY_DIR})
endif()
include(CPack)
