# torvane_ndk_interface(<target> TABLE <file> [LIBS ...])
# A shared library of NDK-backend binder interface code, generated at build
# time from a method table by cmake/ndk_interface.py (the table's format is
# described there). Headers land under the build tree's
# aidl/<package path>/, which users get as an include folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TORVANE_NDK_INTERFACE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/ndk_interface.py)
# For tests: checks generated classes' virtual slots in GCC's class-layout
# dump (-fdump-lang-class) against a method table.
set(TORVANE_NDK_INTERFACE_LAYOUT_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_interface_layout.py)

function(torvane_ndk_interface target)
  cmake_parse_arguments(ARG "" "TABLE" "LIBS" ${ARGN})
  get_filename_component(table ${ARG_TABLE} ABSOLUTE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}-gen)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${TORVANE_NDK_INTERFACE_GENERATOR} --list ${table}
                  OUTPUT_VARIABLE listed RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${table}: ${err}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  string(REPLACE "\n" ";" listed "${listed}")
  set(outputs "")
  foreach(f ${listed})
    if(f)
      list(APPEND outputs ${outdir}/${f})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${TORVANE_NDK_INTERFACE_GENERATOR} ${table} ${outdir}
    DEPENDS ${table} ${TORVANE_NDK_INTERFACE_GENERATOR}
    COMMENT "Generating ${target} from ${ARG_TABLE}")
  add_library(${target} SHARED ${outputs})
  target_include_directories(${target} PUBLIC ${outdir})
  target_link_libraries(${target} PUBLIC binder_ndk ${ARG_LIBS})
  torvane_deliverable(${target})
endfunction()
