# Interface tests: the page's vitest tables, the browser tests against the
# loopback test host (the real core and page, Debian's chromium), and the
# real program's window under Xvfb. Nothing here is part of the product.
if(ZV_BUILD_TESTS AND TARGET zv_embedded_assets AND TARGET zv_fake_service)
  set(ZV_UI_ARTEFACTS ${CMAKE_BINARY_DIR}/test-artefacts/ui)
  file(MAKE_DIRECTORY ${ZV_UI_ARTEFACTS})

  # The loopback test host. zv_app comes from app.cmake, read after this file.
  file(GLOB ZV_LOOPBACK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/*.cpp)
  add_executable(zv_loopback_host ${ZV_LOOPBACK_SOURCES})
  target_include_directories(zv_loopback_host PRIVATE ${CMAKE_SOURCE_DIR}/tests/ui)
  target_compile_options(zv_loopback_host PRIVATE -Wall -Wextra)
  target_link_libraries(zv_loopback_host PRIVATE zv_app zv_shell zv_embedded_assets zv_fake_service)

  # The page's pure logic (vitest, ui/tests).
  add_test(NAME ui.unit COMMAND ${ZV_NPM} test WORKING_DIRECTORY ${ZV_UI_DIR})
  set_tests_properties(ui.unit PROPERTIES TIMEOUT 180 LABELS unit ENVIRONMENT "NO_COLOR=1;CI=true")

  # One CTest test per browser test file, each running its own host and
  # browser; two processors each so ctest -j never crowds the machine.
  # A file's CTest limit covers the vitest limits inside it (one test's limit
  # and its closing hook per test, the file's hooks, start and teardown; the
  # limits are in ui/vitest.e2e.config.ts), so a test that hangs is named by
  # vitest's own time-out before CTest ends the file. Tests are counted from
  # the text: each it(...), each row of an it.each([...]) table, and
  # ZV_E2E_TABLE_GUESS for a table given by name.
  set(ZV_E2E_TEST_LIMIT 90)
  set(ZV_E2E_HOOK_LIMIT 60)
  set(ZV_E2E_TABLE_GUESS 16)
  # CI=true is not set here: it comes from the caller (.ci/run sets it), and
  # under it a test missing a CUPS scheduler fails instead of exiting 77.
  find_program(ZV_CHROMIUM chromium PATHS /usr/bin)
  file(GLOB_RECURSE ZV_UI_E2E_FILES CONFIGURE_DEPENDS ${ZV_UI_DIR}/e2e/*.e2e.ts)
  foreach(file IN LISTS ZV_UI_E2E_FILES)
    file(RELATIVE_PATH rel ${ZV_UI_DIR} ${file})
    string(REGEX REPLACE "^e2e/(.*)\\.e2e\\.ts$" "\\1" name ${rel})
    string(REPLACE "/" "." name ${name})
    # One list element per line: the characters CMake lists treat specially
    # are replaced first.
    file(READ ${file} text)
    string(REPLACE "\\" "/" text "${text}")
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "[" "{" text "${text}")
    string(REPLACE "]" "}" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(count 0)
    set(in_table FALSE)
    foreach(line IN LISTS lines)
      if(in_table)
        if(line MATCHES "^[ \t]*}\\)")
          set(in_table FALSE)
        elseif(line MATCHES "^[ \t]*{")
          math(EXPR count "${count} + 1")
        endif()
      elseif(line MATCHES "^[ \t]*(it|test)\\.each\\({[ \t]*$")
        set(in_table TRUE)
      elseif(line MATCHES "^[ \t]*(it|test)\\.each\\(")
        math(EXPR count "${count} + ${ZV_E2E_TABLE_GUESS}")
      elseif(line MATCHES "^[ \t]*(it|test)(\\.skip|\\.only|\\.skipIf\\([^)]*\\)|\\.runIf\\([^)]*\\))?\\(")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    math(EXPR limit "120 + 3 * ${ZV_E2E_HOOK_LIMIT} + ${count} * (${ZV_E2E_TEST_LIMIT} + ${ZV_E2E_HOOK_LIMIT})")
    add_test(NAME ui.e2e.${name}
      COMMAND ${ZV_NODE} ${ZV_UI_DIR}/node_modules/vitest/vitest.mjs run --config vitest.e2e.config.ts ${rel}
      WORKING_DIRECTORY ${ZV_UI_DIR})
    # Exit status 77: a test was skipped for want of something the machine
    # lacks (ui/e2e/unavailable.ts).
    set_tests_properties(ui.e2e.${name} PROPERTIES TIMEOUT ${limit} PROCESSORS 2 LABELS browser SKIP_RETURN_CODE 77
      ENVIRONMENT "NO_COLOR=1;ZV_LOOPBACK_HOST=$<TARGET_FILE:zv_loopback_host>;ZV_CHROMIUM=${ZV_CHROMIUM};ZV_UI_ARTEFACTS=${ZV_UI_ARTEFACTS};ZV_UI_DIST=${ZV_UI_DIST}")
  endforeach()

  # The real program under Xvfb: each tests/ui/window_<name>_test.sh is the
  # test ui.window.<name> (the shell functions it uses: tests/ui/real_window.sh).
  if(TARGET zelvora-gui)
    file(GLOB ZV_UI_WINDOW_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/window_*_test.sh)
    foreach(script IN LISTS ZV_UI_WINDOW_TESTS)
      get_filename_component(name ${script} NAME)
      string(REGEX REPLACE "^window_(.*)_test\\.sh$" "\\1" name ${name})
      add_test(NAME ui.window.${name} COMMAND ${script})
      set_tests_properties(ui.window.${name} PROPERTIES TIMEOUT 300 PROCESSORS 2 LABELS window
        ENVIRONMENT "ZV_GUI=$<TARGET_FILE:zelvora-gui>;ZV_FAKE_SERVICE=$<TARGET_FILE:zv-fake-service>;ZV_UI_ARTEFACTS=${ZV_UI_ARTEFACTS}")
    endforeach()

    # What an idle window costs, against the same pages in chromium: built
    # beside the program, never run by the tests. Run: build/zv_idle_bench
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/zv_idle_bench
      CONTENT "#!/bin/sh\nexport ZV_GUI='$<TARGET_FILE:zelvora-gui>' ZV_FAKE_SERVICE='$<TARGET_FILE:zv-fake-service>' ZV_LOOPBACK_HOST='$<TARGET_FILE:zv_loopback_host>' ZV_CHROMIUM='${ZV_CHROMIUM}'\nexec '${CMAKE_SOURCE_DIR}/bench/idle/idle_bench.sh' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endif()
