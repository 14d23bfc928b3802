# The demo prints to the test CUPS. It and the watchdog tests serve the one
# per-user watchdog socket, so they never run at the same time.
set_tests_properties(jvm.DemoTest PROPERTIES FIXTURES_REQUIRED cups ENVIRONMENT "${VOSTREL_CUPS_ENV}"
  RESOURCE_LOCK watchdog_objects)
set_tests_properties(jvm.WatchdogTest PROPERTIES RESOURCE_LOCK watchdog_objects)
