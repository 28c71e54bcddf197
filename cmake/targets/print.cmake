# Order cards and printing: the card cache, the print service and their
# commands. The outside programs, printers and the opener are platform code
# and build with the core (src/platform).
set(ZV_PRINT_CANDIDATES
  ${CMAKE_SOURCE_DIR}/src/summary/card_cache.cpp
  ${CMAKE_SOURCE_DIR}/src/summary/pdf_body.cpp
  ${CMAKE_SOURCE_DIR}/src/print/print_service.cpp
  ${CMAKE_SOURCE_DIR}/src/print/print_jobs.cpp
  ${CMAKE_SOURCE_DIR}/src/commands/print.cpp
  ${CMAKE_SOURCE_DIR}/src/commands/summary.cpp)
set(ZV_PRINT_SOURCES)
foreach(f IN LISTS ZV_PRINT_CANDIDATES)
  if(EXISTS ${f})
    list(APPEND ZV_PRINT_SOURCES ${f})
  endif()
endforeach()

set(ZV_PRINT_DEPS zv_core)
if(TARGET zv_api)
  list(APPEND ZV_PRINT_DEPS zv_api)
endif()
if(ZV_PRINT_SOURCES)
  zv_library(zv_print SOURCES ${ZV_PRINT_SOURCES} DEPS ${ZV_PRINT_DEPS})
endif()

if(ZV_BUILD_TESTS)
  file(GLOB ZV_PRINT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/print/*.cpp)
  if(ZV_PRINT_TEST_SOURCES)
    # The tests drive the whole core through the headless host (zv_app, made
    # by app.cmake after every subsystem) against the stand-in order service.
    set(ZV_PRINT_TEST_DEPS zv_core)
    if(TARGET zv_print)
      list(APPEND ZV_PRINT_TEST_DEPS zv_print)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/targets/app.cmake)
      list(APPEND ZV_PRINT_TEST_DEPS zv_app)
    endif()
    if(TARGET zv_fake_service)
      list(APPEND ZV_PRINT_TEST_DEPS zv_fake_service)
    endif()
    zv_test(zv_print_tests SOURCES ${ZV_PRINT_TEST_SOURCES} DEPS ${ZV_PRINT_TEST_DEPS} TIMEOUT 300 LABELS print)
    # The CUPS fixture puts the machine's default printer and configuration
    # back (against a private scheduler of its own).
    add_test(NAME print.cups_fixture_restores
      COMMAND ${CMAKE_SOURCE_DIR}/tests/print/cups_fixture_restore_test.sh)
    set_tests_properties(print.cups_fixture_restores PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77 LABELS print)
  endif()
endif()
