# Windows tests run under Wine in one prefix of the build tree, created by a
# setup fixture with a persistent wineserver and ended by a cleanup fixture.
set(VOSTREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
string(REPLACE "/" "\\" _lib_dir_win "${VOSTREL_LIB_DIR}")
set(VOSTREL_WINE_ENV
  "WINEPREFIX=${VOSTREL_WINEPREFIX}"
  "WINEARCH=win32"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "WINEPATH=Z:${_lib_dir_win}"
  "VOSTREL_LIB_DIR=Z:${_lib_dir_win}")
# Also for tests defined outside this folder's scope (tools/seedlink).
set_property(GLOBAL PROPERTY VOSTREL_WINE_ENV "${VOSTREL_WINE_ENV}")

add_test(NAME wine.prefix.setup COMMAND ${CMAKE_CURRENT_LIST_DIR}/prefix.sh setup)
add_test(NAME wine.prefix.cleanup COMMAND ${CMAKE_CURRENT_LIST_DIR}/prefix.sh cleanup)
foreach(t wine.prefix.setup wine.prefix.cleanup)
  set_tests_properties(${t} PROPERTIES ENVIRONMENT "${VOSTREL_WINE_ENV}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
endforeach()
set_tests_properties(wine.prefix.setup PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.prefix.cleanup PROPERTIES FIXTURES_CLEANUP wine)

# A Windows program run under Wine as a test (the emulator is added by ctest
# for targets; the command here is the executable file itself).
function(vostrel_wine_test name exe)
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run.sh ${exe} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "${VOSTREL_WINE_ENV}" ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
endfunction()

# A Wine prefix of its own for tests that depend on what the prefix has seen
# at its creation (Wine keeps the printers it found in the prefix's registry):
# fixture `fixture` makes it with the extra environment given and ends its
# wineserver after. Sets <fixture>_WINEPREFIX to the variable that points a
# test at it (to be appended to the test's environment: the last one counts).
function(vostrel_wine_prefix fixture)
  cmake_parse_arguments(P "" "" "ENV;REQUIRES" ${ARGN})
  set(prefix_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-${fixture}")
  add_test(NAME wine.${fixture}.setup COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/prefix.sh setup)
  add_test(NAME wine.${fixture}.cleanup COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/prefix.sh cleanup)
  foreach(t wine.${fixture}.setup wine.${fixture}.cleanup)
    set_tests_properties(${t} PROPERTIES ENVIRONMENT "${VOSTREL_WINE_ENV};${P_ENV};${prefix_env}"
      ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
  endforeach()
  set_tests_properties(wine.${fixture}.setup PROPERTIES FIXTURES_SETUP ${fixture} FIXTURES_REQUIRED "${P_REQUIRES}")
  set_tests_properties(wine.${fixture}.cleanup PROPERTIES FIXTURES_CLEANUP ${fixture})
  set(${fixture}_WINEPREFIX ${prefix_env} PARENT_SCOPE)
endfunction()
