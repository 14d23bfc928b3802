# The 32-bit JDK is found in a folder of JDKs as cmake/VostrelJdk.cmake looks
# for it: among the *-i386 ones the newest with a javac, through links too;
# none there is an error that names what is missing.
# Called as: cmake -DSOURCE_DIR=... -DWORK=... -P jdk_discovery.cmake
set(failures "")
function(make_jdk name)
  file(MAKE_DIRECTORY ${WORK}/jvm/${name}/bin)
  foreach(tool IN LISTS ARGN)
    file(TOUCH ${WORK}/jvm/${name}/bin/${tool})
  endforeach()
endfunction()
function(found_jdk out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DVOSTREL_JVM_ROOT=${WORK}/jvm
                          -DSOURCE_DIR=${SOURCE_DIR} -DREPORT=ON -P ${CMAKE_CURRENT_LIST_FILE}
                  OUTPUT_VARIABLE found ERROR_VARIABLE error RESULT_VARIABLE rc)
  string(REGEX REPLACE "[ \t\n]+" " " found "${found}${error}")  # CMake wraps long messages
  string(STRIP "${found}" found)
  set(${out} "${rc}: ${found}" PARENT_SCOPE)
endfunction()

if(REPORT)  # the child: what the module finds
  include(${SOURCE_DIR}/cmake/VostrelJdk.cmake)
  message("${VOSTREL_JDK_HOME}")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
make_jdk(java-11-openjdk-i386 java javac)
make_jdk(java-17-openjdk-i386 java javac)
make_jdk(java-21-openjdk-i386 java)               # a JRE: no javac
make_jdk(java-25-openjdk-amd64 java javac)        # not 32-bit
file(CREATE_LINK java-17-openjdk-i386 ${WORK}/jvm/java-1.17.0-openjdk-i386 SYMBOLIC)  # as Debian has them
file(CREATE_LINK java-11-openjdk-i386 ${WORK}/jvm/java-1.11.0-openjdk-i386 SYMBOLIC)
found_jdk(got)
if(NOT got STREQUAL "0: ${WORK}/jvm/java-17-openjdk-i386")
  string(APPEND failures "  with 11 and 17 (and links to them), a 21 JRE and a 64-bit 25: ${got}\n")
endif()

file(REMOVE_RECURSE ${WORK}/jvm/java-11-openjdk-i386 ${WORK}/jvm/java-17-openjdk-i386)
found_jdk(got)
if(got MATCHES "^0:" OR NOT got MATCHES "No 32-bit JDK \\(${WORK}/jvm/\\*-i386 with bin/javac\\)")
  string(APPEND failures "  with no 32-bit javac: ${got}\n")
endif()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "JDK discovery:\n${failures}")
endif()
message(STATUS "JDK discovery: the newest 32-bit JDK with a javac, or an error naming the folder")
