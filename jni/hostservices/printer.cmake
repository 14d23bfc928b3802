# The printer job: JNI glue, the job's logic on its blocks, and the platform
# layer (common print dialog and GDI on Windows; CUPS, cairo and fontconfig
# on Linux).
list(APPEND hostservices_jni_sources ${CMAKE_CURRENT_LIST_DIR}/PrinterJob.cpp)
list(APPEND hostservices_core_sources ${CMAKE_CURRENT_LIST_DIR}/printer_job.cpp)
if(WIN32)
  list(APPEND hostservices_core_sources ${CMAKE_CURRENT_LIST_DIR}/printing_win32.cpp)
  list(APPEND hostservices_link_libraries comdlg32 gdi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PRINTING_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf cairo-ft fontconfig)
  find_library(CUPS_LIBRARY cups REQUIRED)
  list(APPEND hostservices_core_sources ${CMAKE_CURRENT_LIST_DIR}/printing_posix.cpp)
  list(APPEND hostservices_link_libraries PkgConfig::PRINTING_CAIRO ${CUPS_LIBRARY})
endif()
