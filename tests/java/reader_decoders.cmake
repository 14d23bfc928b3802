# The reader's JVM test once more per Steim-1 decoder variant, forced through
# the environment (the unit tests check that the forced variant is the one in
# use, or that the CPU lacks it).
foreach(variant scalar ssse3 avx2 avx512)
  add_test(NAME jvm.Zerk32DataRbfReaderTest.decoder.${variant}
    COMMAND ${VOSTREL_JAVA} ${jvm_args} org.junit.platform.console.ConsoleLauncher
            --disable-banner --details=tree --disable-ansi-colors --fail-if-no-tests
            --select-class vostrel.acq.Zerk32DataRbfReaderTest)
  set_tests_properties(jvm.Zerk32DataRbfReaderTest.decoder.${variant} PROPERTIES
    ENVIRONMENT "VOSTREL_STEIM1_DECODER=${variant}")
endforeach()
