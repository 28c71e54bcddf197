# Core: error type, runtime, logging, settings, events, the command table,
# the SQLite store, the folder check and the platform layer (no GUI toolkit).
file(GLOB ZV_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp
  ${CMAKE_SOURCE_DIR}/src/runtime/*.cpp
  ${CMAKE_SOURCE_DIR}/src/db/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
# Files of src/ that belong to other targets.
list(FILTER ZV_CORE_SOURCES EXCLUDE REGEX "/src/(main|run|lib|app_config)\\.cpp$")
# The keyring (libsecret) belongs to zv_api.
list(FILTER ZV_CORE_SOURCES EXCLUDE REGEX "/src/platform/keyring[^/]*\\.cpp$")
list(APPEND ZV_CORE_SOURCES ${CMAKE_SOURCE_DIR}/src/download/folder_check.cpp)
foreach(f IN LISTS ZV_CORE_SOURCES)
  if(NOT EXISTS ${f})
    list(REMOVE_ITEM ZV_CORE_SOURCES ${f})
  endif()
endforeach()

zv_library(zv_core
  SOURCES ${ZV_CORE_SOURCES}
  DEPS nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt SQLite::SQLite3 Threads::Threads)

if(ZV_BUILD_TESTS)
  file(GLOB ZV_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/core/*.cpp)
  zv_test(zv_core_tests SOURCES ${ZV_CORE_TEST_SOURCES} DEPS zv_core LABELS core)
endif()
