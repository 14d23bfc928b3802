# Allocations failing on purpose inside native methods: a test-only library
# preloaded into a child JVM replaces operator new (Linux only: the Windows
# build has no JVM tests). The child builds printer jobs on the tests' CUPS.
add_library(failing_allocations SHARED failalloc/failing_allocations.cpp)
target_link_libraries(failing_allocations PRIVATE failing_allocations_core)
target_include_directories(failing_allocations PRIVATE ${VOSTREL_JNI_INCLUDES})
set_target_properties(failing_allocations PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testlib)
add_dependencies(java_classes failing_allocations)
set_tests_properties(jvm.AllocationFailureTest PROPERTIES FIXTURES_REQUIRED cups
  ENVIRONMENT "${VOSTREL_CUPS_ENV};VOSTREL_FAILING_ALLOCATIONS=$<TARGET_FILE:failing_allocations>")
