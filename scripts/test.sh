#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${ZV_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=ON
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
# CTest's summary line ("N% tests passed, M tests failed out of T") shows
# plainly how many tests ran.
ctest --output-on-failure -j"$(nproc)" --timeout 600
