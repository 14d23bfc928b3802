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
