# Helpers that give every deliverable the same shape on both targets.

set(VOSTREL_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
# Where a package puts things: on Linux the libraries in the multiarch folder
# (also on the JVM's default library path), on Windows beside the programs.
if(NOT WIN32)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)
set(VOSTREL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vostrel)
include(${CMAKE_CURRENT_LIST_DIR}/VostrelJdk.cmake)

# JNI headers: the JDK's jni.h, and jni_md.h of the JDK (Linux) or ours (win32).
if(WIN32)
  set(VOSTREL_JNI_INCLUDES ${VOSTREL_JDK_HOME}/include ${PROJECT_SOURCE_DIR}/cmake/win32)
else()
  set(VOSTREL_JNI_INCLUDES ${VOSTREL_JDK_HOME}/include ${VOSTREL_JDK_HOME}/include/linux)
endif()
if(NOT EXISTS ${VOSTREL_JDK_HOME}/include/jni.h)
  message(FATAL_ERROR "No jni.h under ${VOSTREL_JDK_HOME}: run scripts/setup.sh")
endif()

# Common settings of a shared library that goes into build/<preset>/lib.
function(vostrel_shared_output target)
  set_target_properties(${target} PROPERTIES
    PREFIX "${CMAKE_SHARED_LIBRARY_PREFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${VOSTREL_LIB_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${VOSTREL_LIB_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    # The libraries find each other in their own folder.
    set_target_properties(${target} PROPERTIES
      BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)
    if(NOT VOSTREL_SANITIZE AND NOT VOSTREL_FUZZ)
      # Sanitizer runtimes live in the executable, so only plain builds can insist.
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# A C-convention library of our own (basert, ringstore).
function(vostrel_c_library target)
  add_library(${target} SHARED ${ARGN})
  vostrel_shared_output(${target})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${VOSTREL_INSTALL_INCLUDEDIR}>)
endfunction()

# A JNI library: the sources go into an object library first, so that on win32
# a module-definition file can be made from the objects' stdcall symbols.
function(vostrel_jni_library target)
  add_library(${target}_objs OBJECT ${ARGN})
  target_include_directories(${target}_objs PUBLIC ${PROJECT_SOURCE_DIR}/include ${VOSTREL_JNI_INCLUDES})
  set_target_properties(${target}_objs PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(def_sources)
  if(WIN32)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    # The object list stays one argument (no COMMAND_EXPAND_LISTS): expanded,
    # -DOBJECTS would get only the first object of a library with several.
    add_custom_command(OUTPUT ${def}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOUT=${def} -DLIBRARY=${target}.dll
              "-DOBJECTS=$<TARGET_OBJECTS:${target}_objs>" -P ${PROJECT_SOURCE_DIR}/cmake/make_def.cmake
      DEPENDS ${target}_objs $<TARGET_OBJECTS:${target}_objs> ${PROJECT_SOURCE_DIR}/cmake/make_def.cmake
      VERBATIM)
    set(def_sources ${def})
  endif()
  add_library(${target} SHARED $<TARGET_OBJECTS:${target}_objs> ${def_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include ${VOSTREL_JNI_INCLUDES})
  vostrel_shared_output(${target})
endfunction()

# A JNI library whose pieces add their sources in fragments of their own
# (*.cmake in the calling folder), appending to
#   <target>_jni_sources   JNI glue, one file per Java class
#   <target>_core_sources  plain C++ that unit tests reach without a JVM
#   <target>_link_libraries
# The core becomes the static library <target>_core.
macro(vostrel_jni_library_from_fragments target)
  file(GLOB _fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_fragment IN LISTS _fragments)
    include(${_fragment})
  endforeach()
  if(${target}_jni_sources)
    add_library(${target}_core STATIC ${${target}_core_sources})
    target_include_directories(${target}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target}_core PUBLIC ${${target}_link_libraries})
    vostrel_jni_library(${target} ${${target}_jni_sources})
    target_link_libraries(${target}_objs PUBLIC ${target}_core)
    target_link_libraries(${target} PRIVATE ${target}_core)
  endif()
endmacro()
