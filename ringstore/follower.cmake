# A read-only follower of a ring beside its writer (the SeedLink server's source).
list(APPEND ringstore_sources ${CMAKE_CURRENT_LIST_DIR}/ring_follower.cpp)
