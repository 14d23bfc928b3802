# The printer job's JVM tests print to the test CUPS (tests/unit/printer);
# the no-printer case runs where no CUPS listens.
set_tests_properties(jvm.PrinterJobTest PROPERTIES FIXTURES_REQUIRED cups
  ENVIRONMENT "${VOSTREL_CUPS_ENV};VOSTREL_CHECK_PDF=${PROJECT_SOURCE_DIR}/tests/unit/printer/check_pdf.sh")
set_tests_properties(jvm.PrinterJobNoPrinterTest PROPERTIES ENVIRONMENT "${VOSTREL_NO_CUPS_ENV}")
