# Asking the system whether memory is readable, for values Java hands over
# that may be stale or made up (Y-file header records, ring store handles).
list(APPEND acqbridge_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/$<IF:$<BOOL:${WIN32}>,memory_probe_win32.cpp,memory_probe_posix.cpp>)
