# The sweep builds printer jobs on the tests' own CUPS (tests/unit/printer)
# and knows where no CUPS listens, for the job without a printer.
string(REPLACE "CUPS_SERVER=" "VOSTREL_NO_CUPS_SERVER=" sweep_no_cups "${VOSTREL_NO_CUPS_ENV}")
set_tests_properties(jvm.NativeSweepTest PROPERTIES FIXTURES_REQUIRED cups
  ENVIRONMENT "${VOSTREL_CUPS_ENV};${sweep_no_cups}")
