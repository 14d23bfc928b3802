# Packages of an install: a .deb for linux-i386, a .zip for windows-i686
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
  set(CPACK_GENERATOR DEB)
  set(CPACK_SYSTEM_NAME linux-i386)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_PACKAGE_DESCRIPTION
    "JNI libraries ringreader, acqbridge and hostservices for the 32-bit Java VM, the ring store and\n"
    "base library with C headers and a CMake package, the Java stand-ins of the application's\n"
    "classes as a jar, and rbf-inspect.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  # The dependencies come from what the files really link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
endif()
include(CPack)
