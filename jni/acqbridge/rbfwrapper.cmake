# RbfWrapper: the bridge from Java to the ring store library.
list(APPEND acqbridge_jni_sources ${CMAKE_CURRENT_LIST_DIR}/RbfWrapper.cpp)
list(APPEND acqbridge_core_sources ${CMAKE_CURRENT_LIST_DIR}/rbf_bridge.cpp)
list(APPEND acqbridge_link_libraries ringstore)
