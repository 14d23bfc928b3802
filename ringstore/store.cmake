# Our ring store: ring buffer files of packets in the reader's layout, with
# crash-safe commits (store_format.h), behind the C interface of ringstore.h.
list(APPEND ringstore_sources
  ${CMAKE_CURRENT_LIST_DIR}/store_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/yfile_fill.cpp)
if(WIN32)
  list(APPEND ringstore_sources ${CMAKE_CURRENT_LIST_DIR}/store_file_win32.cpp)
else()
  list(APPEND ringstore_sources ${CMAKE_CURRENT_LIST_DIR}/store_file_posix.cpp)
endif()
# The file layout as the reader sees it is declared once, beside the reader.
include_directories(${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/jni/ringreader)
# The store's core without its platform file layer, for programs that build
# it in around a file layer of their own (benchmarks, the fault-injection test).
set_property(GLOBAL PROPERTY ringstore_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/ring.cpp ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp ${CMAKE_CURRENT_LIST_DIR}/recovery.cpp)
