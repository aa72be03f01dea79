# One static library per layer, made of every source file below its folders, so a
# new source file joins its layer without touching the build. A layer without
# sources yet is an interface library that only forwards its links.
function(qvp_add_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;INCLUDES;LINK;EXCLUDE" ${ARGN})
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
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# One test program per folder of tests/, linked against the layer it tests.
function(qvp_add_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*Test.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} qvp_test_support GTest::gtest_main GTest::gmock)
  # The OCR library's OpenMP runtime reads its thread limit when it is loaded, so
  # the limit is set for the test processes (and the daemons they start) here:
  # one thread each, as tests run side by side.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 120 ENVIRONMENT OMP_THREAD_LIMIT=1)
endfunction()
