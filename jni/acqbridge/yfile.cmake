# The YFile peer: Y-file header records with defaults, their fields, and
# their release through the ring store.
list(APPEND acqbridge_jni_sources ${CMAKE_CURRENT_LIST_DIR}/YFile.cpp)
list(APPEND acqbridge_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/yfile_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/yfile_defaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/$<IF:$<BOOL:${WIN32}>,memory_probe_win32.cpp,memory_probe_posix.cpp>)
list(APPEND acqbridge_link_libraries ringstore)
