# Shared build rules of the tree.

set(TORVANE_WARNINGS -Wall -Wextra -Werror)

# torvane_deliverable(<target> [NO_RTTI])
# Deliverable code: warnings are errors, no exceptions (failures are return
# values), optionally no RTTI.
function(torvane_deliverable target)
  cmake_parse_arguments(ARG "NO_RTTI" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${TORVANE_WARNINGS}
                         $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  if(ARG_NO_RTTI)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  endif()
endfunction()

# torvane_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...])
# A GoogleTest suite registered with CTest, labelled by subsystem. Tests may
# use exceptions.
function(torvane_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} torvane_testsupport GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST)
endfunction()

# torvane_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(torvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TORVANE_BENCHMARKS OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_options(${name} PRIVATE ${TORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
