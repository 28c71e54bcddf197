# ZIP reader (central directory, ZIP64, every method the order service uses)
# and the extraction of downloaded archives into the download folder.
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# ISA-L: CRC-32 and inflate of data with many matches; zlib inflates runs of
# literals (photographs), where it is the faster of the two.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)

file(GLOB ZV_ZIP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/download/zip/*.cpp)
list(APPEND ZV_ZIP_SOURCES ${CMAKE_SOURCE_DIR}/src/download/extract.cpp)

zv_library(zv_zip
  SOURCES ${ZV_ZIP_SOURCES}
  DEPS zv_core PkgConfig::ISAL ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ZSTD)

# Raw archive writer shared by the tests and the bench: it makes the archives
# that no tool on the machine writes (XZ, zstd, CP437 names, lying headers).
add_library(zv_zip_testkit STATIC EXCLUDE_FROM_ALL
  ${CMAKE_SOURCE_DIR}/tests/zip/zip_writer.cpp)
target_include_directories(zv_zip_testkit PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zv_zip_testkit PUBLIC zv_zip)

if(ZV_BUILD_TESTS)
  file(GLOB ZV_ZIP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/zip/*_test.cpp)
  zv_test(zv_zip_tests SOURCES ${ZV_ZIP_TEST_SOURCES} DEPS zv_zip zv_zip_testkit TIMEOUT 300 LABELS zip)
endif()

# Extraction speed against bsdtar, unzip and 7-Zip: built, never run by the
# tests. Run: build-x/zv_zip_bench [work-folder]   (needs ~1.5 GB free)
add_executable(zv_zip_bench ${CMAKE_SOURCE_DIR}/bench/zip/extract_bench.cpp)
target_link_libraries(zv_zip_bench PRIVATE zv_zip zv_zip_testkit)

# Fuzz target for the reader. The regular build links its entry point with a
# small replay driver (zv_zip_fuzz_replay), and a test replays seeds of every
# method through it. The libFuzzer build needs clang; build and run by hand:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#         -DZV_BUILD_TESTS=OFF -DZV_ZIP_FUZZ=ON
#   cmake --build build-fuzz --target zv_zip_fuzz
#   fuzz/make_seeds.sh build-fuzz/seeds && mkdir -p build-fuzz/corpus
#   build-fuzz/zv_zip_fuzz -max_total_time=600 -rss_limit_mb=1024 -timeout=10 build-fuzz/corpus build-fuzz/seeds
# (fuzz/README.md says more.)
add_executable(zv_zip_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/zip_reader_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(zv_zip_fuzz_replay PRIVATE zv_zip)
if(ZV_BUILD_TESTS)
  add_test(NAME zv_zip_fuzz_replay_seeds
    COMMAND bash -c "rm -rf seeds && '${CMAKE_SOURCE_DIR}/fuzz/make_seeds.sh' seeds >/dev/null && '$<TARGET_FILE:zv_zip_fuzz_replay>' seeds/*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zip_fuzz_replay)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zip_fuzz_replay)
  set_tests_properties(zv_zip_fuzz_replay_seeds PROPERTIES TIMEOUT 120 LABELS "zip;fuzz")
endif()

option(ZV_ZIP_FUZZ "Build the libFuzzer target for the ZIP reader (clang only)" OFF)
if(ZV_ZIP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZV_ZIP_FUZZ needs clang (libFuzzer)")
  endif()
  set(ZV_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_compile_options(zv_zip PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_executable(zv_zip_fuzz ${CMAKE_SOURCE_DIR}/fuzz/zip_reader_fuzz.cpp)
  target_compile_options(zv_zip_fuzz PRIVATE ${ZV_FUZZ_FLAGS})
  target_link_options(zv_zip_fuzz PRIVATE ${ZV_FUZZ_FLAGS})
  target_link_libraries(zv_zip_fuzz PRIVATE zv_zip)
endif()
