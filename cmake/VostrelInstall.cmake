# What a user gets: the five libraries, rbf-inspect, rbf-seedlink, the C headers of the
# ring store and the base library with a CMake package (find_package
# VostrelNative: Vostrel::ringstore, Vostrel::basert) and pkg-config files, and the
# Java stand-ins as a jar to test an application against. Each install rule
# names the component of its Debian package (packaging/debian/control):
#   ringstore, basert  the run-time C libraries (libringstore0, libbasert0)
#   jni                the JNI libraries, in /usr/lib/jni (libvostrel-jni)
#   dev                headers, CMake package, pkg-config, .so links, jar (vostrel-native-dev)
#   tools              rbf-inspect, rbf-seedlink, their service and configuration (rbf-tools)
include(CMakePackageConfigHelpers)

set(VOSTREL_PACKAGE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VostrelNative)
set(VOSTREL_PEERS_JAR_NAME vostrel-native-peers.jar)
if(WIN32)
  set(VOSTREL_INSTALL_DOCDIR .)
  set(VOSTREL_INSTALL_JNIDIR ${CMAKE_INSTALL_BINDIR})
else()
  # Debian's Java policy: JNI libraries where its JVM looks, outside the linker's path.
  set(VOSTREL_INSTALL_JNIDIR lib/jni)
endif()

foreach(lib basert ringstore)
  install(TARGETS ${lib} EXPORT VostrelNativeTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lib} NAMELINK_COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${lib}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endforeach()
# Nothing links a JNI library: its import library (win32) stays out.
install(TARGETS ringreader acqbridge hostservices
  LIBRARY DESTINATION ${VOSTREL_INSTALL_JNIDIR} COMPONENT jni
  RUNTIME DESTINATION ${VOSTREL_INSTALL_JNIDIR} COMPONENT jni
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
install(TARGETS rbf-inspect rbf-seedlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(WIN32)
  # libmseed, where it is a DLL of its own (LGPL), goes beside the program that needs it.
  if(TARGET mseed)
    install(TARGETS mseed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VOSTREL_INSTALL_DOCDIR} COMPONENT dev)
else()
  # pkg-config files, relative to their own folder, so a package unpacked elsewhere works too.
  file(RELATIVE_PATH pc_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  foreach(lib basert ringstore)
    set(pc_name ${lib})
    if(lib STREQUAL ringstore)
      set(pc_description "Ring buffer files of seismic packets: the C interface of the ring store")
    else()
      set(pc_description "The one allocator of Y-file header records: the C interface of the base library")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/vostrel.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endforeach()
  # Man pages, shell completion, the service, the configuration, Debian's metadata.
  add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${CMAKE_BINARY_DIR}/packaging)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/ringstore.h ${PROJECT_SOURCE_DIR}/include/basert.h
  DESTINATION ${VOSTREL_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT VostrelNativeTargets NAMESPACE Vostrel:: DESTINATION ${VOSTREL_PACKAGE_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VostrelNativeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VostrelNativeConfig.cmake
  INSTALL_DESTINATION ${VOSTREL_PACKAGE_CMAKEDIR}
  PATH_VARS VOSTREL_INSTALL_JNIDIR CMAKE_INSTALL_DATAROOTDIR)
# 0.x: a new minor version may change the interfaces.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VostrelNativeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VostrelNativeConfig.cmake ${CMAKE_BINARY_DIR}/VostrelNativeConfigVersion.cmake
  DESTINATION ${VOSTREL_PACKAGE_CMAKEDIR} COMPONENT dev)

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
if(WIN32)
  install(FILES ${VOSTREL_PEERS_JAR} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/java COMPONENT dev)
else()
  # Debian's Java policy: the jar named with its version, and a link without it.
  set(versioned_jar vostrel-native-peers-${PROJECT_VERSION}.jar)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/java/link)
  file(CREATE_LINK ${versioned_jar} ${CMAKE_BINARY_DIR}/java/link/${VOSTREL_PEERS_JAR_NAME} SYMBOLIC)
  install(FILES ${VOSTREL_PEERS_JAR} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/java RENAME ${versioned_jar} COMPONENT dev)
  install(FILES ${CMAKE_BINARY_DIR}/java/link/${VOSTREL_PEERS_JAR_NAME} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/java
    COMPONENT dev)
endif()
