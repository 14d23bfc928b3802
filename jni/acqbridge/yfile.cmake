# The YFile peer: Y-file header records with defaults, their fields, and
# their release through the ring store.
list(APPEND acqbridge_jni_sources ${CMAKE_CURRENT_LIST_DIR}/YFile.cpp)
list(APPEND acqbridge_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/yfile_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/yfile_defaults.cpp)
list(APPEND acqbridge_link_libraries ringstore)
