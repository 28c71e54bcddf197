#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. With ZV_DEMO=1 (the
# default) the stand-in order service is started on 127.0.0.1 with sample
# orders and the program is pointed at it through ZV_API_BASE, so everything
# can be tried without an account on the real service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The node that setup found or brought, for the build and the tests.
source scripts/node.sh
zv_use_node
BUILD=${ZV_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what is started here: the program and the stand-in service, not the tests.
cmake --build "$BUILD" -j"$(nproc)" --target zelvora-gui zv-fake-service

if [ "${ZV_DEMO:-1}" = "1" ] && [ -z "${ZV_API_BASE:-}" ]; then
  PORT=${ZV_DEMO_PORT:-18080}
  "$BUILD/zv-fake-service" --port "$PORT" &
  FAKE_PID=$!
  trap 'kill $FAKE_PID 2>/dev/null || true' EXIT
  export ZV_API_BASE="http://127.0.0.1:$PORT/api/downloader2"
  echo "Stand-in order service on $ZV_API_BASE (login: demo@zelvora.test / demo1234)"
fi

if [ -x "$BUILD/zelvora-gui" ]; then
  "$BUILD/zelvora-gui" "$@"
else
  echo "The desktop program was not built on this machine." >&2
  exit 1
fi
