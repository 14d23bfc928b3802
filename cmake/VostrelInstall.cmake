# What a user gets: the five libraries, rbf-inspect, rbf-seedlink, the C headers of the
# ring store and the base library with a CMake package (find_package
# VostrelNative: Vostrel::ringstore, Vostrel::basert), and the Java
# stand-ins as a jar to test an application against.
include(CMakePackageConfigHelpers)

set(VOSTREL_PACKAGE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VostrelNative)
set(VOSTREL_PEERS_JAR_NAME vostrel-native-peers.jar)
if(WIN32)
  set(VOSTREL_INSTALL_DOCDIR .)
else()
  set(VOSTREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vostrel-native)
endif()

install(TARGETS basert ringstore EXPORT VostrelNativeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Nothing links a JNI library: its import library (win32) stays out.
install(TARGETS ringreader acqbridge hostservices
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
install(TARGETS rbf-inspect rbf-seedlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # libmseed, where it is a DLL of its own (LGPL), goes beside the program that needs it.
  if(TARGET mseed)
    install(TARGETS mseed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
  endif()
else()
  # The installed program finds the package's libraries also outside the
  # loader's default folders (a package unpacked elsewhere).
  set_target_properties(rbf-inspect rbf-seedlink PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/ringstore.h ${PROJECT_SOURCE_DIR}/include/basert.h
  DESTINATION ${VOSTREL_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VOSTREL_INSTALL_DOCDIR})

install(EXPORT VostrelNativeTargets NAMESPACE Vostrel:: DESTINATION ${VOSTREL_PACKAGE_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VostrelNativeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VostrelNativeConfig.cmake
  INSTALL_DESTINATION ${VOSTREL_PACKAGE_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR CMAKE_INSTALL_DATAROOTDIR)
# 0.x: a new minor version may change the interfaces.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VostrelNativeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VostrelNativeConfig.cmake ${CMAKE_BINARY_DIR}/VostrelNativeConfigVersion.cmake
  DESTINATION ${VOSTREL_PACKAGE_CMAKEDIR})

# The Java stand-ins of the application's classes with native methods.
file(GLOB peer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/java/vostrel/acq/*.java
                                         ${PROJECT_SOURCE_DIR}/java/vostrel/sys/*.java)
set(peer_classes ${CMAKE_BINARY_DIR}/java/peer-classes)
set(peer_manifest ${CMAKE_BINARY_DIR}/java/peers.manifest)
set(VOSTREL_PEERS_JAR ${CMAKE_BINARY_DIR}/java/${VOSTREL_PEERS_JAR_NAME})
file(CONFIGURE OUTPUT ${peer_manifest} CONTENT
  "Implementation-Title: vostrel native peers\nImplementation-Version: ${PROJECT_VERSION}\n")
add_custom_command(OUTPUT ${VOSTREL_PEERS_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${peer_classes}
  COMMAND ${VOSTREL_JAVAC} -Xlint:all -Xlint:-serial -Werror -encoding UTF-8 -d ${peer_classes} ${peer_sources}
  COMMAND ${VOSTREL_JAR} --create --file ${VOSTREL_PEERS_JAR} --manifest ${peer_manifest} -C ${peer_classes} .
  DEPENDS ${peer_sources} ${peer_manifest}
  COMMENT "Packing the Java stand-ins into ${VOSTREL_PEERS_JAR_NAME}")
add_custom_target(peers_jar ALL DEPENDS ${VOSTREL_PEERS_JAR})
install(FILES ${VOSTREL_PEERS_JAR} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/java)
