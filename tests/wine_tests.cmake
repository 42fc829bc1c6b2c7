# SPDX-License-Identifier: MIT
# Tests of the Windows program under Wine. The unit tests are cross-built and run as one
# Windows program; the end-to-end cases are the native harness of the native build
# (build/release), pointed at patchsieve.exe through its environment.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The tests of the Windows program run under Wine, which was not found. "
                      "Install wine and wine32, or configure with -DPATCHSIEVE_BUILD_TESTS=OFF.")
endif()

# The windows preset points it at the release preset's harness.
set(PATCHSIEVE_NATIVE_E2E_TESTS "" CACHE FILEPATH "Native end-to-end harness, from a native build")
if(NOT PATCHSIEVE_NATIVE_E2E_TESTS)
  message(FATAL_ERROR "PATCHSIEVE_NATIVE_E2E_TESTS must name the native end-to-end harness "
                      "(the windows preset sets it to the release preset's)")
endif()

# A Wine configuration of the build's own, quiet, with no display, no desktop menus and
# nothing written to the home directory.
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_ENVIRONMENT
  HOME=${WINE_PREFIX}
  WINEPREFIX=${WINE_PREFIX}
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=,winemenubuilder.exe=d
  DISPLAY=)
# A second one owned by nobody, which each run that gives up root's privileges gets a copy of.
set(UNPRIVILEGED_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-nobody)

# The first start of Wine creates the configuration, which takes a while: once, up front.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
add_test(NAME wine_prefix_unprivileged
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/unprivileged_wineprefix.sh ${UNPRIVILEGED_WINE_PREFIX})
set_tests_properties(wine_prefix wine_prefix_unprivileged PROPERTIES
  ENVIRONMENT "${WINE_ENVIRONMENT}"
  TIMEOUT 300)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_prefix_unprivileged PROPERTIES FIXTURES_SETUP wine_unprivileged)

add_test(NAME unit_tests COMMAND unit_tests)
set_tests_properties(unit_tests PROPERTIES
  ENVIRONMENT "${WINE_ENVIRONMENT}"
  FIXTURES_REQUIRED wine)

string(JOIN " " PATCHSIEVE_LAUNCHER ${CMAKE_CROSSCOMPILING_EMULATOR})
set(HARNESS_ENVIRONMENT
  ${WINE_ENVIRONMENT}
  "PATCHSIEVE_BINARY=$<TARGET_FILE:patchsieve>"
  "PATCHSIEVE_CHECK_BINARY=$<TARGET_FILE:patchsieve-check>"
  "PATCHSIEVE_LAUNCHER=${PATCHSIEVE_LAUNCHER}"
  "PATCHSIEVE_UNPRIVILEGED_WINEPREFIX=${UNPRIVILEGED_WINE_PREFIX}"
  "PATCHSIEVE_LINE_END=\\r\\n"
  "PATCHSIEVE_TARGET_SYSTEM=${CMAKE_SYSTEM_NAME}")
# The harness's cases are listed when CTest starts, one CTest test each.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/native_harness_tests.cmake CONTENT "\
set(HARNESS [==[${PATCHSIEVE_NATIVE_E2E_TESTS}]==])
set(HARNESS_ENVIRONMENT [==[${HARNESS_ENVIRONMENT}]==])
set(HARNESS_FIXTURE [==[wine;wine_unprivileged]==])
include([==[${CMAKE_CURRENT_SOURCE_DIR}/add_native_harness_tests.cmake]==])
")
set_property(DIRECTORY APPEND PROPERTY
  TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/native_harness_tests.cmake)
