# Desktop shell: the compiled-in configuration, serving of the embedded
# interface, the command bridge, permissions and the stock features (zv_shell,
# no GUI toolkit), their GTK/WebKit side (zv_shell_gtk), the interface build
# with its embedding, and the executable zelvora-gui.
pkg_check_modules(ZV_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ZV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(ZV_UPDATER_ENDPOINT "https://updates.zelvora.invalid/gui3/latest.json" CACHE STRING
  "HTTPS address of the update manifest (path /gui3/latest.json)")
set(ZV_UPDATER_PUBKEY "" CACHE STRING
  "Base64 of the minisign public-key file that update packages must be signed with")

# --- the toolkit-free part -------------------------------------------------
file(GLOB ZV_SHELL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/shell/*.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/updater/*.cpp)
list(APPEND ZV_SHELL_SOURCES ${CMAKE_SOURCE_DIR}/src/app_config.cpp)
zv_library(zv_shell SOURCES ${ZV_SHELL_SOURCES}
  DEPS zv_core PkgConfig::ZV_BROTLI PkgConfig::ZV_SODIUM CURL::libcurl)
# The product's identity (src/build_identity.cpp, part of zv_core).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/build_identity.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZV_UPDATER_ENDPOINT=\"${ZV_UPDATER_ENDPOINT}\";ZV_UPDATER_PUBKEY=\"${ZV_UPDATER_PUBKEY}\"")
if(ZV_DEV_BUILD)
  target_compile_definitions(zv_shell PUBLIC ZV_DEV_BUILD=1)
endif()

# --- the interface: npm build, then Brotli + hashes into a C++ source -------
add_executable(zv_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp)
target_link_libraries(zv_embed_assets PRIVATE PkgConfig::ZV_BROTLI PkgConfig::ZV_SODIUM)

# A project-local Node.js (scripts/node.sh brings one where the machine's is
# too old) comes before the one on PATH.
find_program(ZV_NPM npm HINTS ${CMAKE_SOURCE_DIR}/.cache/node/bin REQUIRED)
find_program(ZV_NODE node HINTS ${CMAKE_SOURCE_DIR}/.cache/node/bin REQUIRED)
execute_process(COMMAND ${ZV_NODE} --version OUTPUT_VARIABLE ZV_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" ZV_NODE_VERSION "${ZV_NODE_VERSION}")
if(NOT ((ZV_NODE_VERSION VERSION_GREATER_EQUAL 20.19 AND ZV_NODE_VERSION VERSION_LESS 21)
        OR (ZV_NODE_VERSION VERSION_GREATER_EQUAL 22.13 AND ZV_NODE_VERSION VERSION_LESS 23)
        OR ZV_NODE_VERSION VERSION_GREATER_EQUAL 24))
  message(FATAL_ERROR "${ZV_NODE} is Node.js '${ZV_NODE_VERSION}'; the interface's tools need 20.19 or newer "
    "(22.13 on the 22 line, or 24 and later). scripts/setup.sh brings one into .cache/node.")
endif()
set(ZV_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(ZV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(ZV_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE ZV_UI_INPUTS CONFIGURE_DEPENDS ${ZV_UI_DIR}/src/* ${ZV_UI_DIR}/public/*)
list(APPEND ZV_UI_INPUTS ${ZV_UI_DIR}/index.html ${ZV_UI_DIR}/package.json ${ZV_UI_DIR}/package-lock.json
  ${ZV_UI_DIR}/vite.config.ts ${ZV_UI_DIR}/tsconfig.json ${ZV_UI_DIR}/eslint.config.js)
add_custom_command(
  OUTPUT ${ZV_UI_STAMP}
  # npm ci only when node_modules is missing or older than the lock file.
  COMMAND sh -c "if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then ${ZV_NPM} ci --no-audit --no-fund; fi"
  COMMAND ${ZV_NPM} run build -- --outDir ${ZV_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${ZV_UI_STAMP}
  WORKING_DIRECTORY ${ZV_UI_DIR}
  DEPENDS ${ZV_UI_INPUTS}
  COMMENT "Building the interface (npm run build)"
  VERBATIM)
set(ZV_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${ZV_EMBEDDED_ASSETS}
  COMMAND zv_embed_assets ${ZV_UI_DIST} ${ZV_EMBEDDED_ASSETS}
  DEPENDS ${ZV_UI_STAMP} zv_embed_assets
  COMMENT "Embedding the interface"
  VERBATIM)
add_library(zv_embedded_assets STATIC ${ZV_EMBEDDED_ASSETS})
target_link_libraries(zv_embedded_assets PUBLIC zv_shell)

# --- the GTK/WebKit side and the program ----------------------------------
file(GLOB ZV_SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
if(ZV_SHELL_GTK_SOURCES)
  zv_library(zv_shell_gtk SOURCES ${ZV_SHELL_GTK_SOURCES} DEPS zv_shell PkgConfig::ZV_GTK)
endif()

if(ZV_SHELL_GTK_SOURCES AND EXISTS ${CMAKE_SOURCE_DIR}/src/run.cpp)
  add_executable(zelvora-gui ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/run.cpp)
  target_link_libraries(zelvora-gui PRIVATE zv_app zv_shell_gtk zv_embedded_assets)
  target_compile_options(zelvora-gui PRIVATE -Wall -Wextra)
endif()

# --- tests ----------------------------------------------------------------
if(ZV_BUILD_TESTS)
  file(GLOB ZV_SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/*_test.cpp)
  find_program(ZV_MINISIGN minisign)
  # The updater's tests serve manifests and packages over real HTTPS.
  pkg_check_modules(ZV_SHELL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
  zv_test(zv_shell_tests SOURCES ${ZV_SHELL_TEST_SOURCES}
    DEPS zv_shell zv_embedded_assets PkgConfig::ZV_SHELL_HTTPLIB OpenSSL::SSL OpenSSL::Crypto LABELS shell)
  # A stand-in program that restarts itself through the process feature.
  add_executable(zv_restart_probe ${CMAKE_SOURCE_DIR}/tests/shell/probe/restart_probe.cpp)
  target_link_libraries(zv_restart_probe PRIVATE zv_shell)
  add_dependencies(zv_shell_tests zv_restart_probe)
  target_compile_definitions(zv_shell_tests PRIVATE ZV_MINISIGN="${ZV_MINISIGN}" ZV_UI_DIST="${ZV_UI_DIST}"
    ZV_RESTART_PROBE="$<TARGET_FILE:zv_restart_probe>")
  if(TARGET zelvora-gui)
    # The real program under Xvfb; screenshots are kept in the build tree.
    foreach(mode window second-start window-state web-process)
      add_test(NAME shell.desktop.${mode}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/desktop_program_test.sh
          $<TARGET_FILE:zelvora-gui> ${CMAKE_BINARY_DIR}/test-artefacts/shell ${mode})
      set_tests_properties(shell.desktop.${mode} PROPERTIES TIMEOUT 180 LABELS desktop)
    endforeach()
    # The reloaded page signs in against the stand-in service.
    if(TARGET zv-fake-service)
      set_tests_properties(shell.desktop.web-process PROPERTIES ENVIRONMENT "ZV_FAKE_SERVICE=$<TARGET_FILE:zv-fake-service>")
    endif()
    # The same shell with a hostile page: nothing of another origin gets in.
    add_executable(zv_page_probe ${CMAKE_SOURCE_DIR}/tests/shell/probe/page_probe.cpp)
    target_link_libraries(zv_page_probe PRIVATE zv_shell_gtk)
    add_dependencies(zv_shell_tests zv_page_probe)
    add_test(NAME shell.desktop.foreign-origin
      COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/desktop_program_test.sh
        $<TARGET_FILE:zv_page_probe> ${CMAKE_BINARY_DIR}/test-artefacts/shell foreign-origin
        ${CMAKE_SOURCE_DIR}/tests/shell/probe/hostile_page)
    set_tests_properties(shell.desktop.foreign-origin PROPERTIES TIMEOUT 180 LABELS desktop)
    add_test(NAME shell.desktop.dialogs
      COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/desktop_program_test.sh
        $<TARGET_FILE:zv_page_probe> ${CMAKE_BINARY_DIR}/test-artefacts/shell dialogs
        ${CMAKE_SOURCE_DIR}/tests/shell/probe/dialog_page)
    set_tests_properties(shell.desktop.dialogs PROPERTIES TIMEOUT 180 LABELS desktop)
    add_test(NAME shell.desktop.bad-args
      COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/desktop_program_test.sh
        $<TARGET_FILE:zv_page_probe> ${CMAKE_BINARY_DIR}/test-artefacts/shell bad-args
        ${CMAKE_SOURCE_DIR}/tests/shell/probe/bad_args_page)
    set_tests_properties(shell.desktop.bad-args PROPERTIES TIMEOUT 180 LABELS desktop)
    # The page's "system" theme follows the desktop's colour scheme.
    add_test(NAME shell.desktop.system-theme
      COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/color_scheme_test.sh
        $<TARGET_FILE:zelvora-gui> ${CMAKE_BINARY_DIR}/test-artefacts/ui)
    set_tests_properties(shell.desktop.system-theme PROPERTIES TIMEOUT 300 LABELS desktop)

    # The update end to end: two test builds of the program, the one that runs
    # (the product's version) and a newer one it is offered, both trusting a
    # throw-away minisign key and asking the test's loopback HTTPS server. The
    # product build never carries either.
    option(ZV_UPDATE_TEST_BUILD "Build the programs of the update end-to-end test" ON)
    if(ZV_UPDATE_TEST_BUILD AND ZV_MINISIGN AND TARGET zv-fake-service)
      set(keys ${CMAKE_BINARY_DIR}/update-test)
      file(MAKE_DIRECTORY ${keys})
      foreach(k release other)
        if(NOT EXISTS ${keys}/${k}.key)
          execute_process(COMMAND ${ZV_MINISIGN} -G -W -p ${keys}/${k}.pub -s ${keys}/${k}.key
            RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
          if(NOT rc EQUAL 0)
            message(FATAL_ERROR "minisign could not make the update test key ${k}")
          endif()
        endif()
      endforeach()
      execute_process(COMMAND base64 -w0 ${keys}/release.pub OUTPUT_VARIABLE test_pubkey
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      foreach(variant IN ITEMS running:3.1.1 newer:3.1.2)
        string(REPLACE ":" ";" parts ${variant})
        list(GET parts 0 name)
        list(GET parts 1 version)
        add_executable(zelvora-gui-update-${name} ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/run.cpp
          ${CMAKE_SOURCE_DIR}/tests/shell/update/test_identity.cpp)
        target_link_libraries(zelvora-gui-update-${name} PRIVATE zv_app zv_shell_gtk zv_embedded_assets)
        target_compile_definitions(zelvora-gui-update-${name} PRIVATE ZV_BUILD_VERSION="${version}"
          ZV_UPDATER_PUBKEY="${test_pubkey}")
      endforeach()
      add_test(NAME shell.desktop.update
        COMMAND ${CMAKE_SOURCE_DIR}/tests/shell/update/update_e2e_test.sh
          $<TARGET_FILE:zelvora-gui-update-running> $<TARGET_FILE:zelvora-gui-update-newer> ${keys}
          $<TARGET_FILE:zv-fake-service> ${CMAKE_BINARY_DIR}/test-artefacts/ui)
      set_tests_properties(shell.desktop.update PROPERTIES TIMEOUT 900 LABELS desktop)
    endif()
  endif()
endif()
