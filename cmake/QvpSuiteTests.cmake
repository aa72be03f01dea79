# Run after a test program is linked (see qvp_add_tests): lists its tests and
# writes the CTest file that runs them, one process per test suite, named after
# the suite (`ctest -R DevicesList`). Starting one of the larger test programs
# costs a fifth of a second of processor time (its libraries are loaded and
# their static objects built), so a process per test spent minutes of a
# two-core run on starting programs. A
# suite named in PER_TEST_SUITES keeps a process per test, named `Suite.Test`,
# for tests that need a fresh process of their own.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, DISCOVERY_TIMEOUT,
# TEST_TIMEOUT (seconds for one test; a suite gets more for each further test),
# TEST_ENVIRONMENT, PER_TEST_SUITES (both comma-separated).

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT ${DISCOVERY_TIMEOUT}
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE listing_errors
                RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${listing_result}):\n"
                      "${listing}${listing_errors}")
endif()

string(REPLACE "," ";" per_test_suites "${PER_TEST_SUITES}")
string(REPLACE "," ";" environment "${TEST_ENVIRONMENT}")

# Only names matter: the comments after them ("# GetParam() = ...") may hold
# characters that CMake lists treat specially, so they go first.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][;\\\\]" "_" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} "")
  elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)$")
    list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(name IN LISTS per_test_suites)
  if(NOT name IN_LIST suites)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test suite ${name} to run a process per test")
  endif()
endforeach()

# A suite whose every test skipped itself (and none failed) is reported as
# skipped; one test that passed makes it pass, one that failed makes it fail.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

set(script "")
foreach(suite IN LISTS suites)
  if(suite IN_LIST per_test_suites)
    set(runs "")
    foreach(test IN LISTS tests_of_${suite})
      list(APPEND runs "${suite}.${test}|${suite}.${test}|1")
    endforeach()
  else()
    list(LENGTH tests_of_${suite} count)
    set(runs "${suite}|${suite}.*|${count}")
  endif()
  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 name)
    list(GET run 1 filter)
    list(GET run 2 count)
    math(EXPR timeout "${TEST_TIMEOUT} + (${count} - 1) * ${TEST_TIMEOUT} / 4")
    string(APPEND script
           "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
           " TIMEOUT ${timeout} SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==]"
           " ENVIRONMENT [==[${environment}]==])\n")
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
