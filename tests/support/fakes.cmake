# Fakes behind the engine's seams (serial control, timers): no widget.
add_library(tarveno_engine_fakes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/virtual_clock.cpp ${CMAKE_CURRENT_LIST_DIR}/virtual_clock.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_serial.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_serial.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_module.h)
set_target_properties(tarveno_engine_fakes PROPERTIES AUTOMOC ON)
target_include_directories(tarveno_engine_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarveno_engine_fakes PUBLIC tarveno_procedures Qt6::Test)
# And the window's message boxes, shared by the scenario tests.
add_library(tarveno_fakes INTERFACE)
target_link_libraries(tarveno_fakes INTERFACE tarveno_engine_fakes tarveno_core Qt6::Test)

# tarveno_add_test(name sources... [LIBS libs...]): one QtTest executable, run offscreen.
function(tarveno_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  qt_add_executable(tst_${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(tst_${name} PRIVATE tarveno_fakes ${ARG_LIBS})
  # A test's own code needs no optimising (what it tests is built as released, in the
  # libraries); unoptimised, each test compiles in about four fifths of the time.
  target_compile_options(tst_${name} PRIVATE -O0)
  add_test(NAME ${name} COMMAND $<TARGET_FILE:tst_${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
