list(APPEND ringstore_sources ${CMAKE_CURRENT_LIST_DIR}/yfile_release.cpp)
