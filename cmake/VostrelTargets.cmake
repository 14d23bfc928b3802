# Helpers that give every deliverable the same shape on both targets.

set(VOSTREL_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
# The ABI version of the C libraries (libringstore.so.0): raised when a symbol
# goes or changes meaning (packaging/debian/*.symbols holds what each exports).
set(VOSTREL_C_SOVERSION 0)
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

# What several libraries share (include/): le.h, rbf_layout.h, jni_util.h, ...
add_library(vostrel_headers INTERFACE)
target_include_directories(vostrel_headers INTERFACE ${PROJECT_SOURCE_DIR}/include)

# Common settings of a shared library that goes into build/<preset>/lib
# (symbols stay hidden by the project-wide visibility preset).
function(vostrel_shared_output target)
  set_target_properties(${target} PROPERTIES
    PREFIX "${CMAKE_SHARED_LIBRARY_PREFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${VOSTREL_LIB_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${VOSTREL_LIB_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    # In the build tree the libraries find each other in their own folder; installed,
    # on the loader's default path, they carry no search path (Debian forbids one).
    set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "")
    target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)
    if(NOT VOSTREL_SANITIZE AND NOT VOSTREL_FUZZ)
      # Sanitizer runtimes live in the executable, so only plain builds can insist.
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# One of our libraries, from its parts (explicit lists, paths relative to the
# calling folder):
#   vostrel_library(name C|JNI
#     GLUE  ...   the exported entry points; JNI: one file per Java class
#     CORE  ...   the logic that needs no JVM (core/): static library <name>_core,
#                 which unit tests, benchmarks and tools link
#     POSIX ...   platform sources of the core (Linux), behind one small header each
#     WIN32 ...   the same for Windows
#     LIBS ... POSIX_LIBS ... WIN32_LIBS ...   what the core links
#     DEFINES ... compile definitions of the library and its core
#     PLATFORM_APART)  the platform sources become <name>_platform, linked by the
#                 shared library but not by the core, so a test can put a layer of
#                 its own in their place
# A C library exports what its public header (include/) marks; a JNI library
# exports the JNIEXPORT functions of its glue (a .def file from the objects on win32).
function(vostrel_library target kind)
  cmake_parse_arguments(L "PLATFORM_APART" "" "GLUE;CORE;POSIX;WIN32;LIBS;POSIX_LIBS;WIN32_LIBS;DEFINES" ${ARGN})
  if(WIN32)
    set(platform_sources ${L_WIN32})
    set(platform_libs ${L_WIN32_LIBS})
  else()
    set(platform_sources ${L_POSIX})
    set(platform_libs ${L_POSIX_LIBS})
  endif()
  set(core_libs)
  if(L_PLATFORM_APART AND platform_sources)
    add_library(${target}_platform STATIC ${platform_sources})
    target_include_directories(${target}_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/core)
    target_link_libraries(${target}_platform PUBLIC vostrel_headers ${platform_libs})
    target_compile_definitions(${target}_platform PRIVATE ${L_DEFINES})
    set(platform_sources)
    set(platform_libs)
    set(core_libs ${target}_platform)
  endif()
  if(L_CORE OR platform_sources)
    add_library(${target}_core STATIC ${L_CORE} ${platform_sources})
    target_include_directories(${target}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/core)
    target_link_libraries(${target}_core PUBLIC vostrel_headers ${L_LIBS} ${platform_libs})
    target_compile_definitions(${target}_core PRIVATE ${L_DEFINES})
    list(PREPEND core_libs ${target}_core)
  endif()
  if(kind STREQUAL "C")
    vostrel_c_library(${target} ${L_GLUE})
    target_link_libraries(${target} PRIVATE ${core_libs} ${L_LIBS})
  elseif(kind STREQUAL "JNI")
    vostrel_jni_library(${target} ${L_GLUE})
    target_link_libraries(${target}_objs PUBLIC ${core_libs})
    target_link_libraries(${target} PRIVATE ${core_libs} ${L_LIBS})
  else()
    message(FATAL_ERROR "vostrel_library(${target}): kind is C or JNI, not ${kind}")
  endif()
  target_compile_definitions(${target} PRIVATE ${L_DEFINES})
endfunction()

# The shared library of a C-convention library (basert, ringstore).
function(vostrel_c_library target)
  add_library(${target} SHARED ${ARGN})
  vostrel_shared_output(${target})
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${VOSTREL_C_SOVERSION}
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/c_library.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/c_library.map)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${VOSTREL_INSTALL_INCLUDEDIR}>)
endfunction()

# The shared library of a JNI library: the glue goes into an object library
# first, so that on win32 a module-definition file can be made from the
# objects' stdcall symbols.
function(vostrel_jni_library target)
  add_library(${target}_objs OBJECT ${ARGN})
  target_include_directories(${target}_objs PUBLIC ${VOSTREL_JNI_INCLUDES})
  target_link_libraries(${target}_objs PUBLIC vostrel_headers)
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
  target_include_directories(${target} PUBLIC ${VOSTREL_JNI_INCLUDES})
  target_link_libraries(${target} PUBLIC vostrel_headers)
  vostrel_shared_output(${target})
endfunction()
