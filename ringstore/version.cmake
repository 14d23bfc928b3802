# rsVersion(): the project's version, as the build was configured with it.
list(APPEND ringstore_sources ${CMAKE_CURRENT_LIST_DIR}/version.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/version.cpp PROPERTIES
  COMPILE_DEFINITIONS "VOSTREL_VERSION=\"${PROJECT_VERSION}\"")
