# SPDX-License-Identifier: MIT
# Run by CTest: adds one test per case of the native end-to-end harness HARNESS, each run
# with HARNESS_ENVIRONMENT and needing the fixture HARNESS_FIXTURE.

# A test that fails, saying why, in place of the cases that could not be listed.
function(AddFailingTest name why)
  add_test("${name}" sh -c "echo \"$0\"; exit 1" "${why}")
endfunction()

if(NOT EXISTS "${HARNESS}")
  AddFailingTest(e2e_harness_missing "No end-to-end harness at ${HARNESS}: run the native \
workflow (cmake --workflow --preset release) first.")
  return()
endif()

execute_process(COMMAND "${HARNESS}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  AddFailingTest(e2e_harness_unlisted "${HARNESS} --gtest_list_tests failed: ${listed}")
  return()
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$")
    set(name "${suite}${CMAKE_MATCH_1}")
    add_test("${name}" "${HARNESS}" "--gtest_filter=${name}")
    set_tests_properties("${name}" PROPERTIES
      ENVIRONMENT "${HARNESS_ENVIRONMENT}"
      FIXTURES_REQUIRED "${HARNESS_FIXTURE}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endforeach()
