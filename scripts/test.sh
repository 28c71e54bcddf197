#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The node that setup found or brought, for the build and the tests.
source scripts/node.sh
zv_use_node
BUILD=${ZV_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=ON
cmake --build "$BUILD" -j"$(nproc)"
# The ZIP reader's libFuzzer target needs clang; it is built here so that it
# keeps compiling, and run by hand (see fuzz/README.md).
cmake -S . -B "$BUILD-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZV_BUILD_TESTS=OFF -DZV_ZIP_FUZZ=ON
cmake --build "$BUILD-fuzz" --target zv_zip_fuzz -j"$(nproc)"
cd "$BUILD"
# CTest's summary line ("N% tests passed, M tests failed out of T") shows
# plainly how many tests ran.
ctest --output-on-failure -j"$(nproc)" --timeout 600
