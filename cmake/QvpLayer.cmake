# Precompiled headers: the standard library headers that most units include are
# parsed once per program or layer instead of once per unit; test programs add
# GoogleTest and the private platform root, and a layer or program may name more
# with PRECOMPILE. Only stable outside headers belong here: a project header in
# the list would rebuild the whole target whenever it changes. Off by default:
# this tree's units spend their time optimising, not parsing, and with GCC (which
# reads the whole precompiled header into every unit) as with clang a test unit
# compiles in about the same time with it as without, while each target pays for
# building its header. Worth measuring again when the headers grow heavier.
option(QVP_PRECOMPILE_HEADERS "Precompile the common headers of each layer and test program" OFF)
set(QVP_PRECOMPILED_STANDARD_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map> <memory>
    <mutex> <set> <sstream> <string> <thread> <utility> <vector>)

# Gives `target` the precompiled standard headers and the further `headers`, for
# its C++ units only (a layer may hold C sources).
function(qvp_precompile_headers target)
  if(NOT QVP_PRECOMPILE_HEADERS)
    return()
  endif()
  foreach(header IN LISTS QVP_PRECOMPILED_STANDARD_HEADERS ARGN)
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
endfunction()

# ccache reuses a unit compiled with a precompiled header only when told that the
# header's macros and time stamps may be trusted; without this every such unit
# would miss the cache.
if(QVP_PRECOMPILE_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# One static library per layer, made of every source file below its folders, so a
# new source file joins its layer without touching the build. A layer without
# sources yet is an interface library that only forwards its links. PRECOMPILE
# names headers to precompile beyond the standard ones.
function(qvp_add_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;INCLUDES;LINK;EXCLUDE;PRECOMPILE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${excluded}")
  endforeach()
  set(includes ${PROJECT_SOURCE_DIR})
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND includes ${PROJECT_SOURCE_DIR}/${dir})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${includes})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    qvp_precompile_headers(${name} ${ARG_PRECOMPILE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# Test units are long bodies of assertions whose optimisation and debug
# information take most of their compile time (full debug information at -O2
# alone about two fifths of it). So in the optimised configurations the tests'
# own code is built at -Og (a sixth less compile time than -O1, and less than
# -O0, whose larger output costs more than the few passes -Og runs) with line
# tables only (-g1: a backtrace still names file and line; inspecting a test's
# variables wants a Debug build folder). The
# layers they link keep the configuration's flags, so the code under test is the
# code that ships. Test programs link with gold, which links them several times
# faster than the default linker; sanitizer builds keep the default one, as gold
# warns about symbols of the sanitizer runtimes at every link.
function(qvp_test_build_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>
                                           $<$<CONFIG:RelWithDebInfo>:-g1>)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT QVP_SANITIZE)
    target_link_options(${target} PRIVATE -fuse-ld=gold)
  endif()
endfunction()

# One test program per folder of tests/, linked against the layer it tests; a
# subfolder that is a program of its own is excluded from its parent's.
# PRECOMPILE names headers to precompile beyond GoogleTest and the standard ones;
# PER_TEST names the test suites whose tests each need a process of their own.
function(qvp_add_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK;EXCLUDE;PRECOMPILE;PER_TEST" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*Test.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} qvp_test_support GTest::gtest_main GTest::gmock)
  qvp_precompile_headers(${name} <gtest/gtest.h> ${PROJECT_SOURCE_DIR}/tests/support/TempRoot.h ${ARG_PRECOMPILE})
  qvp_test_build_options(${name})
  # The OCR library's OpenMP runtime reads its thread limit when it is loaded, so
  # the limit is set for the test processes (and the daemons they start) here:
  # one thread each, as tests run side by side.
  qvp_add_suite_tests(${name} TIMEOUT 120 ENVIRONMENT OMP_THREAD_LIMIT=1 PER_TEST ${ARG_PER_TEST})
endfunction()

# Registers the tests of the GoogleTest program `target` with CTest once it is
# linked, one process per test suite (cmake/QvpSuiteTests.cmake says why); the
# suites named in PER_TEST run a process per test. TIMEOUT is in seconds for one
# test.
function(qvp_add_suite_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT;PER_TEST" ${ARGN})
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "," environment "${ARG_ENVIRONMENT}")
  string(REPLACE ";" "," per_test "${ARG_PER_TEST}")
  add_custom_command(TARGET ${target} POST_BUILD
                     BYPRODUCTS "${tests_file}"
                     COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
                             -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "CTEST_FILE=${tests_file}"
                             -D "DISCOVERY_TIMEOUT=60" -D "TEST_TIMEOUT=${ARG_TIMEOUT}"
                             -D "TEST_ENVIRONMENT=${environment}" -D "PER_TEST_SUITES=${per_test}"
                             -P "${PROJECT_SOURCE_DIR}/cmake/QvpSuiteTests.cmake"
                     VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${tests_file}\")\n"
       "  include(\"${tests_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
