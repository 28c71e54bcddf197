# Order service client, session and order sync: the HTTP layer, the client,
# tokens, the keyring, login/logout, the order commands, the sync, and the
# card file name. Files of the auth/sync/commands join by glob.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)

file(GLOB ZV_API_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/api/*.cpp
  ${CMAKE_SOURCE_DIR}/src/auth/*.cpp
  ${CMAKE_SOURCE_DIR}/src/sync/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/keyring*.cpp)
foreach(f ${CMAKE_SOURCE_DIR}/src/summary/card_name.cpp
          ${CMAKE_SOURCE_DIR}/src/commands/auth.cpp
          ${CMAKE_SOURCE_DIR}/src/commands/orders.cpp)
  if(EXISTS ${f})
    list(APPEND ZV_API_SOURCES ${f})
  endif()
endforeach()

set(ZV_API_HOST "api.zelvora.pl" CACHE STRING "Host of the built-in order service API address")

zv_library(zv_api
  SOURCES ${ZV_API_SOURCES}
  DEPS zv_core CURL::libcurl OpenSSL::SSL OpenSSL::Crypto PkgConfig::LIBSECRET PkgConfig::LIBSODIUM)
target_compile_definitions(zv_api PRIVATE ZV_BUILTIN_API_HOST="${ZV_API_HOST}")

# The stand-in order service. An object library, so feature files that
# register their endpoints from static initialisers are always linked in.
file(GLOB ZV_FAKE_SERVICE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/fake_service/*.cpp)
list(FILTER ZV_FAKE_SERVICE_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(zv_fake_service OBJECT ${ZV_FAKE_SERVICE_SOURCES})
target_include_directories(zv_fake_service PUBLIC ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/src)
target_compile_options(zv_fake_service PRIVATE -Wall -Wextra)
target_link_libraries(zv_fake_service PUBLIC PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto
  PkgConfig::LIBSODIUM nlohmann_json::nlohmann_json Threads::Threads)

add_executable(zv-fake-service ${CMAKE_SOURCE_DIR}/tools/fake_service/main.cpp)
target_link_libraries(zv-fake-service PRIVATE zv_fake_service)

if(ZV_BUILD_TESTS)
  file(GLOB ZV_API_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/api/*.cpp)
  # zv_app: the headless host drives the session and order commands end to end.
  zv_test(zv_api_tests SOURCES ${ZV_API_TEST_SOURCES} DEPS zv_api zv_app zv_fake_service TIMEOUT 180 LABELS api)
endif()

# Sync and order-list timings against curl and the sqlite3 shell (not a
# test). Run: build-x/zv_sync_bench [work-folder] [sync-orders] [list-orders]
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/sync/sync_bench.cpp)
  add_executable(zv_sync_bench ${CMAKE_SOURCE_DIR}/bench/sync/sync_bench.cpp)
  target_link_libraries(zv_sync_bench PRIVATE zv_api zv_fake_service)
endif()
