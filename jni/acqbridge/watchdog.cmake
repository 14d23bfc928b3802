# The watchdog client of vostrel.acq.Watchdog.
list(APPEND acqbridge_jni_sources ${CMAKE_CURRENT_LIST_DIR}/Watchdog.cpp)
list(APPEND acqbridge_core_sources ${CMAKE_CURRENT_LIST_DIR}/watchdog_message.cpp)
if(WIN32)
  list(APPEND acqbridge_core_sources ${CMAKE_CURRENT_LIST_DIR}/watchdog_ipc_win32.cpp)
else()
  list(APPEND acqbridge_core_sources ${CMAKE_CURRENT_LIST_DIR}/watchdog_ipc_posix.cpp)
endif()
