# The system clock: vostrel.sys.KelSystem.
list(APPEND hostservices_jni_sources ${CMAKE_CURRENT_LIST_DIR}/KelSystem.cpp)
list(APPEND hostservices_core_sources ${CMAKE_CURRENT_LIST_DIR}/system_clock.cpp)
if(WIN32)
  list(APPEND hostservices_core_sources ${CMAKE_CURRENT_LIST_DIR}/system_clock_win32.cpp)
else()
  list(APPEND hostservices_core_sources ${CMAKE_CURRENT_LIST_DIR}/system_clock_posix.cpp)
endif()
