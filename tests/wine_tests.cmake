# Tests of the Windows program under Wine. The unit tests are cross-built and run as one
# Windows program; the end-to-end cases are the native harness of the native build
# (build/release), pointed at patchsieve.exe through its environment.

set(PATCHSIEVE_NATIVE_E2E_TESTS ${PROJECT_SOURCE_DIR}/build/release/tests/e2e_tests
    CACHE FILEPATH "Native end-to-end harness, from the native build")

# A Wine configuration of the build's own, quiet, needing no home directory and no display.
set(WINE_ENVIRONMENT
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=
  DISPLAY=)

# The first start of Wine creates the configuration, which takes a while: once, up front.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
set_tests_properties(wine_prefix PROPERTIES
  ENVIRONMENT "${WINE_ENVIRONMENT}"
  FIXTURES_SETUP wine
  TIMEOUT 300)

add_test(NAME unit_tests COMMAND unit_tests)
set_tests_properties(unit_tests PROPERTIES
  ENVIRONMENT "${WINE_ENVIRONMENT}"
  FIXTURES_REQUIRED wine)

string(JOIN " " PATCHSIEVE_LAUNCHER ${CMAKE_CROSSCOMPILING_EMULATOR})
set(HARNESS_ENVIRONMENT
  ${WINE_ENVIRONMENT}
  "PATCHSIEVE_BINARY=$<TARGET_FILE:patchsieve>"
  "PATCHSIEVE_LAUNCHER=${PATCHSIEVE_LAUNCHER}"
  "PATCHSIEVE_LINE_END=\\r\\n"
  "PATCHSIEVE_TARGET_SYSTEM=${CMAKE_SYSTEM_NAME}")
# The harness's cases are listed when CTest starts, one CTest test each.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/native_harness_tests.cmake CONTENT "\
set(HARNESS [==[${PATCHSIEVE_NATIVE_E2E_TESTS}]==])
set(HARNESS_ENVIRONMENT [==[${HARNESS_ENVIRONMENT}]==])
set(HARNESS_FIXTURE wine)
include([==[${CMAKE_CURRENT_SOURCE_DIR}/add_native_harness_tests.cmake]==])
")
set_property(DIRECTORY APPEND PROPERTY
  TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/native_harness_tests.cmake)
