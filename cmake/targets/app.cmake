# The application library: start-up, the command table's registrations and the
# headless host, joined with every subsystem that is built.
file(GLOB ZV_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/lib.cpp
  # The core's own commands reach the client and the print loop, so they
  # sit with start-up above every subsystem.
  ${CMAKE_SOURCE_DIR}/src/commands/settings.cpp
  ${CMAKE_SOURCE_DIR}/src/host/*.cpp)
set(ZV_APP_DEPS zv_core)
foreach(sub zv_zip zv_api zv_download zv_print)
  if(TARGET ${sub})
    list(APPEND ZV_APP_DEPS ${sub})
  endif()
endforeach()
zv_library(zv_app SOURCES ${ZV_APP_SOURCES} DEPS ${ZV_APP_DEPS})

if(ZV_BUILD_TESTS)
  file(GLOB ZV_APP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/app/*.cpp)
  if(ZV_APP_TEST_SOURCES)
    zv_test(zv_app_tests SOURCES ${ZV_APP_TEST_SOURCES} DEPS zv_app LABELS app)
  endif()
endif()
