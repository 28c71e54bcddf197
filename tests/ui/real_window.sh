#!/usr/bin/env bash
# The real program in a real window, for pictures and keystroke tests: a
# private display (Xvfb), private HOME and XDG folders, a D-Bus session with
# an unlocked keyring of its own (the session is kept as on a desktop), the
# stand-in order service, and `zelvora-gui` started as a user would.
#
# Source it from a test script (bash, set -euo pipefail), then:
#   rw_setup                       display, folders, D-Bus, keyring (RW_KEYRING=none:
#                                  no keyring yet), service;
#                                  cleans everything up when the script exits
#   rw_start_service LOG [args...] another stand-in service; ZV_API_BASE
#                                  points at it from then on
#   rw_start_program [args...]     starts the program; its output goes to
#                                  $RW_WORK/program.log
#   rw_wait_log PATTERN [SECS]     waits for a line of the program's log
#   rw_wait_page PATH [SECS]       waits until the page's router has settled on
#                                  the screen at PATH ("/", "/login", ...)
#   rw_page_routes                 every screen the router settled on, in order
#   rw_page_addresses              every page address logged, in order
#   rw_window                      id of window "main" (waits for it)
#   rw_type TEXT / rw_key KEY...   keystrokes into window "main"
#   rw_click X Y                   a click at window coordinates
#   rw_sign_in [LOGIN PASSWORD]    on the login screen: Tab to the e-mail field,
#                                  type both fields, Enter; waits for "/"
#   rw_type_sign_in [LOGIN PASSWORD]  the same keystrokes, without the wait
#   rw_capture NAME                $RW_ARTEFACTS/window-NAME.png once the
#                                  window's picture has settled
#   rw_stop_program                SIGTERM, waits for the end
#   rw_fail TEXT                   prints the logs and fails
# Inputs (CTest sets them): ZV_GUI (the program), ZV_FAKE_SERVICE (the
# stand-in service), ZV_UI_ARTEFACTS (where pictures go); ZV_FAKE_PREPARING
# (default 0): how many of the newest sample orders still wait for their
# archive. The service's accounts: "lab@zelvora.test" / "lab12345" (licences
# 101, 102, sample orders).

source "$(dirname "${BASH_SOURCE[0]}")/../shell/private_desktop.sh"

RW_WORK=$(mktemp -d /tmp/zv-window-XXXXXX)
RW_ARTEFACTS=${ZV_UI_ARTEFACTS:-$PWD/test-artefacts/ui}
RW_PIDS=()
RW_PROGRAM_PID=""
RW_LOGIN="lab@zelvora.test"
RW_PASSWORD="lab12345"

rw_cleanup() {
  local status=$? p _
  trap - ERR
  set +e
  for p in "${RW_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  # Everything ends before its folders go, so nothing writes into them after.
  for _ in $(seq 1 50); do
    local alive=0
    for p in "${RW_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for p in "${RW_PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  # A child that ended after its parent may still be writing for a moment.
  for _ in $(seq 1 20); do rm -rf "$RW_WORK" 2>/dev/null && break; sleep 0.1; done
  exit $status
}

rw_fail() {
  echo "FAIL: $*"
  local f
  for f in "$RW_WORK"/*.log; do
    [ -f "$f" ] || continue
    echo "--- $f"
    tail -n 40 "$f"
  done
  exit 1
}

# Waits up to $3 seconds (default 60) for the pattern $1 in file $2.
rw_wait_file() {
  local deadline=$((SECONDS + ${3:-60}))
  until grep -q -- "$1" "$2" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

rw_setup() {
  trap rw_cleanup EXIT
  # A failing command names itself before the logs are shown.
  set -E
  trap 'rw_fail "command failed (${BASH_SOURCE[0]##*/}:$LINENO): $BASH_COMMAND"' ERR
  mkdir -p "$RW_ARTEFACTS"
  start_private_display "$RW_WORK" RW_PIDS || rw_fail "Xvfb did not start"
  use_private_home "$RW_WORK/home" "$RW_WORK/run"
  export NO_AT_BRIDGE=1 GTK_A11Y=none LANGUAGE=pl LANG=C.UTF-8
  # A root test session cannot enter WebKit's sandbox; switched off for these
  # tests only (the program itself never does this).
  if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

  # A session bus and a keyring of our own: an unlocked login keyring, or
  # with RW_KEYRING=none none at all yet (the first one is made when a
  # program stores a secret, through the keyring's own password prompt).
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
    3>"$RW_WORK/bus-address" 4>"$RW_WORK/bus-pid" 2>"$RW_WORK/dbus.log" || rw_fail "no D-Bus session"
  RW_PIDS+=("$(head -n1 "$RW_WORK/bus-pid")")
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$RW_WORK/bus-address")
  if [ "${RW_KEYRING:-unlocked}" = none ]; then
    gnome-keyring-daemon --start --components=secrets </dev/null >"$RW_WORK/keyring.log" 2>&1 ||
      rw_fail "the keyring did not start"
  else
    printf 'zv-window-keyring' | gnome-keyring-daemon --unlock --components=secrets >"$RW_WORK/keyring.log" 2>&1 ||
      rw_fail "the keyring did not start"
  fi
  local pid="" _
  for _ in $(seq 1 50); do
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
      sed -n 's/^(uint32 \([0-9]*\),)$/\1/p') && [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || rw_fail "the keyring did not join the session bus"
  RW_PIDS+=("$pid")

  rw_start_service "$RW_WORK/service.log" --preparing "${ZV_FAKE_PREPARING:-0}"
}

# rw_start_service LOG [ARGS...]: a stand-in order service on a free port,
# its output in LOG; ZV_API_BASE then points the next program started at it.
rw_start_service() {
  local log=$1
  shift
  "${ZV_FAKE_SERVICE:?ZV_FAKE_SERVICE not set}" --port 0 "$@" >"$log" 2>&1 &
  RW_PIDS+=($!)
  rw_wait_file "ZV_API_BASE=" "$log" 20 || rw_fail "the stand-in service did not start"
  export ZV_API_BASE=$(sed -n 's/^ *ZV_API_BASE=//p' "$log" | head -n1)
}

rw_start_program() {
  "${ZV_GUI:?ZV_GUI not set}" "$@" >"$RW_WORK/program.log" 2>&1 &
  RW_PROGRAM_PID=$!
  RW_PIDS+=("$RW_PROGRAM_PID")
}

rw_stop_program() {
  [ -n "$RW_PROGRAM_PID" ] || return 0
  kill -TERM "$RW_PROGRAM_PID" 2>/dev/null || true
  local _
  for _ in $(seq 1 100); do kill -0 "$RW_PROGRAM_PID" 2>/dev/null || { RW_PROGRAM_PID=""; return 0; }; sleep 0.1; done
  rw_fail "the program did not end on SIGTERM"
}

rw_wait_log() { rw_wait_file "$1" "$RW_WORK/program.log" "${2:-90}"; }

rw_page_addresses() { sed -n 's/.*page address: \(zv:[^ ]*\).*/\1/p' "$RW_WORK/program.log"; }

# The page logs each route its router settles on, the first one included.
# The address alone cannot tell a screen: the first load logs the root
# address before the router has decided anything.
rw_page_routes() { sed -n 's/.*page route: \(\/[^ ]*\).*/\1/p' "$RW_WORK/program.log"; }

# Waits until the router's latest screen is the one at $1 ("/" for orders).
rw_wait_page() {
  local deadline=$((SECONDS + ${2:-90}))
  until [ "$(rw_page_routes | tail -n1)" = "$1" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

rw_window() {
  local id="" _
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name '^Zelvora GUI$' 2>/dev/null | head -n1) && [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || rw_fail "no window \"Zelvora GUI\""
  echo "$id"
}

rw_focus() {
  local id
  id=$(rw_window)
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
}

rw_type() {
  rw_focus
  xdotool type --delay 25 -- "$1"
}

rw_key() {
  rw_focus
  xdotool key --clearmodifiers "$@"
}

rw_click() {
  local id
  id=$(rw_window)
  xdotool mousemove --window "$id" "$1" "$2" click 1
}

# Captures window "main" once it shows more than a blank surface and three
# pictures in a row differ in less than 0.5% of their pixels (painting and
# fonts done; a spinner or a ticking clock may still move). What the screen
# waits for (a page address, a log line) is the caller's to wait for first.
rw_capture() {
  local id shot="$RW_ARTEFACTS/window-$1.png" prev="$RW_WORK/capture-prev.png" colours=0 steady=0 changed _
  id=$(rw_window)
  rm -f "$prev"
  for _ in $(seq 1 120); do
    import -window "$id" "$RW_WORK/capture.png"
    colours=$(identify -format '%k' "$RW_WORK/capture.png")
    changed=$(compare -metric AE "$RW_WORK/capture.png" "$prev" null: 2>&1 >/dev/null | cut -d' ' -f1) || true
    if [ "$colours" -gt 8 ] && [ -f "$prev" ] && [ "${changed%.*}" -lt 4800 ] 2>/dev/null; then
      steady=$((steady + 1))
    else
      steady=0
    fi
    cp "$RW_WORK/capture.png" "$prev"
    if [ $steady -ge 2 ]; then
      cp "$RW_WORK/capture.png" "$shot"
      echo "window picture: $shot"
      return 0
    fi
    sleep 0.3
  done
  rw_fail "the window's picture did not settle ($colours colours)"
}

# Signs in as a user would: from the login screen, Tab to the first field (the
# e-mail address), type it, Tab, the password, Enter; then waits for the
# orders frame at "/".
rw_sign_in() {
  rw_type_sign_in "$@"
  rw_wait_page / 60 || rw_fail "signing in did not reach the orders frame (routes: $(rw_page_routes | tr '\n' ' '))"
}

# The keystrokes of rw_sign_in alone, without waiting for what follows.
rw_type_sign_in() {
  local login=${1:-$RW_LOGIN} password=${2:-$RW_PASSWORD}
  rw_wait_page /login 60 || rw_fail "no login screen to sign in on"
  rw_key Tab
  rw_type "$login"
  rw_key Tab
  rw_type "$password"
  rw_key Return
}

