# The demo prints to the test CUPS. It and the watchdog tests serve the one
# per-user watchdog socket, so they never run at the same time.
set_tests_properties(jvm.DemoTest PROPERTIES FIXTURES_REQUIRED cups ENVIRONMENT "${VOSTREL_CUPS_ENV}"
  RESOURCE_LOCK watchdog_objects)
set_tests_properties(jvm.WatchdogTest PROPERTIES RESOURCE_LOCK watchdog_objects)

# Each of them also meets its simulator in a runtime folder of its own (the
# watchdog client's place is $XDG_RUNTIME_DIR/watchdog when that is private),
# so other tests that send alarms, here or in another build, reach neither.
foreach(test DemoTest WatchdogTest)
  set(runtime ${CMAKE_BINARY_DIR}/runtime/${test})
  string(LENGTH "${runtime}/watchdog/Watchdog_Alarms" socket_length)
  if(socket_length GREATER 100)  # no room for the socket's path: the shared place it is
    continue()
  endif()
  add_test(NAME jvm.${test}.runtime COMMAND sh -c "mkdir -p \"$0\" && chmod 700 \"$0\"" ${runtime})
  set_tests_properties(jvm.${test}.runtime PROPERTIES FIXTURES_SETUP runtime_${test})
  set_property(TEST jvm.${test} APPEND PROPERTY FIXTURES_REQUIRED runtime_${test})
  set_property(TEST jvm.${test} APPEND PROPERTY ENVIRONMENT XDG_RUNTIME_DIR=${runtime})
endforeach()
