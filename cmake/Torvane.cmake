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

# torvane_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...] [NO_RTTI]
#              [ENVIRONMENT VAR=value])
# A GoogleTest suite registered with CTest, labelled by subsystem. Tests may
# use exceptions. NO_RTTI builds the suite like the no-RTTI deliverable whose
# classes it derives from. ENVIRONMENT sets one variable for every case
# (replacing the caller's).
function(torvane_test name)
  cmake_parse_arguments(ARG "NO_RTTI" "LABEL;TIMEOUT;ENVIRONMENT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TORVANE_WARNINGS})
  if(ARG_NO_RTTI)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} torvane_testsupport GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(extra)
  if(ARG_ENVIRONMENT)
    set(extra ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} ${extra}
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

# torvane_fuzzer(<name> SOURCES ... [LIBS ...] [SECONDS n])
# A libFuzzer target (LLVMFuzzerTestOneInput), built only in the fuzz preset
# (clang, -fsanitize=fuzzer,address,undefined) and run by CTest for a bounded
# time under the label "fuzz".
if(TORVANE_FUZZERS AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(torvane_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TORVANE_FUZZERS)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048 '${corpus}'")
  # The run itself, plus start-up, corpus loading and one last input's
  # -timeout under the sanitizers.
  math(EXPR timeout "${ARG_SECONDS} * 2 + 60")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()

# torvane_ndk_interface(): binder interface libraries from method tables.
include(${CMAKE_CURRENT_LIST_DIR}/NdkInterface.cmake)
