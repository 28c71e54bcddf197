# The core's Windows branches keep compiling: every core source is
# syntax-checked with MinGW-w64 against the Windows headers (see
# scripts/windows_syntax_check.py for what is checked and what is not).
if(ZV_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME windows.syntax
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/windows_syntax_check.py
      ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_SOURCE_DIR})
  set_tests_properties(windows.syntax PROPERTIES TIMEOUT 900 LABELS windows)
endif()
