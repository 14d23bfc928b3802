# CPack's External generator for linux-i386: packaging/make_debs.sh builds the
# .deb files of the build into the package directory.
execute_process(COMMAND ${CMAKE_COMMAND} -E env VERSION=${CPACK_PACKAGE_VERSION}
                        bash ${CPACK_VOSTREL_MAKE_DEBS} ${CPACK_VOSTREL_BUILD_DIR} ${CPACK_PACKAGE_DIRECTORY}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packaging/make_debs.sh failed")
endif()
