#!/usr/bin/env bash
# The real program updates itself over HTTPS on loopback, under Xvfb.
#   update_e2e_test.sh <running-build> <newer-build> <key-dir> <stand-in-service> <artefact-dir>
# Both builds trust the throw-away key <key-dir>/release.pub and ask the
# address in ZV_TEST_UPDATE_ENDPOINT (a test build's own setting): the loopback
# server started here; its certificate is made here and trusted through
# ZV_EXTRA_CA. Cases, each on a fresh start of the program
# signed in by keystrokes:
#   a package with a flipped byte, one signed with another key: offered,
#   refused, the program file unchanged, the offer still shown;
#   an older version: nothing offered; a plain-http package address: the
#   check fails and nothing is offered;
#   the signed newer build: offered, "Later" closes the offer, the settings
#   screen's "Check for updates" offers it again, installed with progress,
#   the program restarts as 3.1.2 and its settings screen shows the new version.
# What is clicked is found where the page reports it, through its
# accessibility tree (page_element.py), never at fixed coordinates; every
# wait is on something seen, with a limit.
set -euo pipefail
# A private session bus for the keyring that holds the signed-in session.
if [ -z "${ZV_UPDATE_TEST_BUS:-}" ]; then
  export ZV_UPDATE_TEST_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
RUNNING=$1 NEWER=$2 KEYS=$3 SERVICE=$4 ARTEFACTS=$5
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../private_desktop.sh"

use_work_folder zv-update
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.log; do echo "--- $f"; tail -n 40 "$f"; done
  if [ -n "${PROGRAM:-}" ]; then
    echo "--- the page's accessibility tree"
    /usr/bin/python3 "$HERE/../page_element.py" "$PROGRAM" --dump 2>&1 | head -n 200
  fi
  exit 1
}

wait_for_line() {  # pattern seconds file [count]
  local deadline=$((SECONDS + $2)) count=${4:-1}
  local n
  until n=$(grep -c -- "$1" "$3" 2>/dev/null); [ "${n:-0}" -ge "$count" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

start_private_display "$WORK" PIDS || fail "Xvfb did not start"

use_private_home "$WORK/home" "$WORK/run"
# Services the bus starts (the accessibility bus, the keyring) get this
# test's folders too: with the machine's, tests side by side would share one
# accessibility bus socket under ~/.cache, and one test's end would take it
# from another.
dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DISPLAY ||
  fail "the session bus did not take the test's environment"
mkdir -p "$ARTEFACTS"
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
# The accessibility bus of this private session: the page's elements are
# found through it (Debian's python3 has the AT-SPI bindings).
unset NO_AT_BRIDGE GTK_A11Y
PY=/usr/bin/python3
# Composited, the web view's frames reach the X window only now and then; a
# picture must show what is on screen now.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
printf 'zv-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || fail "no keyring"
# Asked before it owns its name, the bus would start a second daemon of its
# own (with the bus's environment); so wait for the name without using it.
for _ in $(seq 1 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done

# --- the stand-in order service ----------------------------------------------
"$SERVICE" --port 0 >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_for_line "ZV_API_BASE=" 30 "$WORK/service.log" || fail "the stand-in service did not start"
export ZV_API_BASE=$(sed -n 's/^  ZV_API_BASE=//p' "$WORK/service.log" | head -n1)

# --- the update server -------------------------------------------------------
ROOT=$WORK/www
mkdir -p "$ROOT/gui3" "$ROOT/pkg"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>"$WORK/openssl.log" || fail "no certificate"
export ZV_EXTRA_CA=$WORK/cert.pem

cp "$NEWER" "$ROOT/pkg/newer"
# One bit in the middle differs; the signature is the good one's.
python3 - "$NEWER" "$ROOT/pkg/flipped" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 1
open(sys.argv[2], "wb").write(data)
PY
cmp -s "$NEWER" "$ROOT/pkg/flipped" && fail "the flipped package is the signed one"
cp "$NEWER" "$ROOT/pkg/otherkey"
minisign -S -W -s "$KEYS/release.key" -m "$ROOT/pkg/newer" >/dev/null || fail "cannot sign"
minisign -S -W -s "$KEYS/other.key" -m "$ROOT/pkg/otherkey" >/dev/null || fail "cannot sign with the other key"
GOOD_SIG=$(base64 -w0 "$ROOT/pkg/newer.minisig")
OTHER_SIG=$(base64 -w0 "$ROOT/pkg/otherkey.minisig")
ARCH=$(uname -m); [ "$ARCH" = amd64 ] && ARCH=x86_64; [ "$ARCH" = arm64 ] && ARCH=aarch64

manifest() {  # version url signature
  python3 - "$1" "$2" "$3" "linux-$ARCH" >"$ROOT/gui3/latest.json" <<'PY'
import json, sys
version, url, sig, target = sys.argv[1:]
print(json.dumps({"version": version, "notes": "Faster downloads.\nFixed printing of long names.",
                  "pub_date": "2026-12-16T12:00:00Z", "platforms": {target: {"url": url, "signature": sig}}}))
PY
}

python3 "$HERE/serve_updates.py" "$ROOT" "$WORK/cert.pem" "$WORK/key.pem" >"$WORK/server.out" 2>"$WORK/server.log" &
PIDS+=($!)
wait_for_line "serving" 30 "$WORK/server.out" || fail "the update server did not start"
PORT=$(awk '/^serving/ {print $2; exit}' "$WORK/server.out")
BASE="https://127.0.0.1:$PORT"
export ZV_TEST_UPDATE_ENDPOINT="$BASE/gui3/latest.json"

# --- the program -------------------------------------------------------------
mkdir -p "$WORK/bin"
EXE=$WORK/bin/zelvora-gui
cp "$RUNNING" "$EXE"
cp "$RUNNING" "$WORK/running.orig"

window_id() { xwininfo -root -tree | awk '/"Zelvora GUI"/ && /1200x800/ {print $1; exit}'; }

start() {  # log-name
  LOG=$WORK/$1.log
  "$EXE" >"$LOG" 2>&1 &
  PROGRAM=$!
  PIDS+=($PROGRAM)
  for _ in $(seq 1 300); do WIN=$(window_id); [ -n "$WIN" ] && break; sleep 0.2; done
  [ -n "$WIN" ] || fail "no window"
}

stop() {
  kill -TERM "$PROGRAM"
  for _ in $(seq 1 100); do kill -0 "$PROGRAM" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not end"
}

key() {
  xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
  xdotool key --clearmodifiers "$@"
}

# Waits until the window shows more than a blank page.
painted() {
  for _ in $(seq 1 200); do
    import -window "$WIN" "$WORK/probe.png" 2>/dev/null &&
      [ "$(identify -format '%k' "$WORK/probe.png")" -gt 1000 ] && return 0
    sleep 0.25
  done
  return 1
}

# The keyring holds a session of the demo account, as after a sign-in, so
# every start of the program (the restart after the update too) opens signed in.
sign_in() {
  local answer
  answer=$(curl -sf -H 'Content-Type: application/json' -d '{"login":"demo","password":"demo1234"}' \
    "${ZV_API_BASE%/}/auth/login") || fail "the stand-in service refused the demo account"
  python3 -c 'import json,sys; d=json.load(sys.stdin)["data"]; print(json.dumps({"jwt": d["jwt_token"], "refresh_token": d["refresh_token"]}))' \
    <<<"$answer" | secret-tool store --label="Zelvora GUI" service zelvora.gui account session ||
    fail "cannot store the session in the keyring"
}

# element ROLE NAMES [SECS]: waits (default 90 s: a loaded two-processor
# machine answers slowly) until the page shows an
# element of that role and accessible name ("A|B": either language) and
# prints its box on the screen ("x y width height").
element() {
  local deadline=$((SECONDS + ${3:-90})) box
  until box=$("$PY" "$HERE/../page_element.py" "$PROGRAM" "$1" "$2" 2>/dev/null); do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
  echo "$box"
}

# gone ROLE NAMES [SECS]: waits until the page, still answering, shows no such element.
gone() {
  local deadline=$((SECONDS + ${3:-90})) rc
  for (( ; ; )); do
    "$PY" "$HERE/../page_element.py" "$PROGRAM" "$1" "$2" >/dev/null 2>&1 && rc=0 || rc=$?
    [ $rc = 1 ] && return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The window's box on the screen: "x y width height".
window_box() {
  xwininfo -id "$WIN" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print x, y, w, h}'
}

# in_view ROLE NAMES WHAT: waits until the page shows the element whole
# inside the window; one not shown yet is looked for further down (End
# scrolls a long screen to its last card). Sets x y w h to its box.
in_view() {
  local box="" wx wy ww wh deadline=$((SECONDS + 90))
  for (( ; ; )); do
    if box=$("$PY" "$HERE/../page_element.py" "$PROGRAM" "$1" "$2" 2>/dev/null); then
      read -r x y w h <<<"$box"
      read -r wx wy ww wh <<<"$(window_box)"
      if [ "$w" -gt 0 ] && [ "$h" -gt 0 ] && [ "$x" -ge "$wx" ] && [ "$y" -ge "$wy" ] &&
        [ $((x + w)) -le $((wx + ww)) ] && [ $((y + h)) -le $((wy + wh)) ]; then
        break
      fi
    fi
    [ $SECONDS -lt $deadline ] || fail "$3: the page never showed \"$2\" inside the window (${box:-nowhere})"
    key End
    sleep 0.2
  done
}

# press ROLE NAMES WHAT: a click in the middle of the element once it is in view.
press() {
  local x y w h
  in_view "$@"
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
}

# A picture of the window once it has settled: three pictures in a row that
# differ in less than 0.5% of their pixels (the sync indicator's clock never
# lets it stand quite still).
shot() {  # name
  local file="$ARTEFACTS/window-$1.png" prev="$WORK/shot-prev.png" steady=0 changed _
  rm -f "$prev"
  for _ in $(seq 1 100); do
    import -window "$WIN" "$WORK/shot.png"
    changed=$(compare -metric AE "$WORK/shot.png" "$prev" null: 2>&1 >/dev/null | cut -d' ' -f1) || true
    if [ -f "$prev" ] && [ "${changed%.*}" -lt 4800 ] 2>/dev/null; then steady=$((steady + 1)); else steady=0; fi
    cp "$WORK/shot.png" "$prev"
    [ $steady -ge 2 ] && break
    sleep 0.3
  done
  [ $steady -ge 2 ] || fail "the picture $1 did not settle"
  cp "$WORK/shot.png" "$file"
  [ "$(identify -format '%k' "$file")" -gt 64 ] || fail "the picture $1 is blank"
  echo "picture: $file"
}

program_unchanged() { cmp -s "$EXE" "$WORK/running.orig" || fail "$1: the program file was changed"; }

LATER="Później|Later"
INSTALL="Zainstaluj i uruchom ponownie|Install and restart"
SETTINGS="Ustawienia|Settings"
CHECK="Sprawdź aktualizacje|Check for updates"

# Opens the settings screen from the header; waits for its update check button.
open_settings() {  # what
  local seen
  seen=$(grep -c "page address: zv://localhost/settings" "$LOG" || true)
  press "*" "$SETTINGS" "$1"
  wait_for_line "page address: zv://localhost/settings" 60 "$LOG" $((seen + 1)) || fail "$1: the settings screen did not open"
  element heading "$SETTINGS" >/dev/null || fail "$1: the settings screen shows no heading"
  # Its last card (version and update check) in view, as a user scrolls to it.
  local x y w h
  in_view "push button" "$CHECK" "$1"
}

# A refused package: offered, the install fails with the page's Error line,
# nothing changes, the offer is shown again.
refused_case() {  # name url signature
  manifest 3.1.2 "$2" "$3"
  sign_in
  start "$1"
  wait_for_line "update 3.1.2 offered" 90 "$LOG" || fail "$1: not offered"
  painted || fail "$1: not painted"
  press "push button" "$INSTALL" "$1"
  wait_for_line "updater install: " 120 "$LOG" || fail "$1: no Error line from the page"
  grep -q "update 3.1.2 refused" "$LOG" || fail "$1: the shell did not refuse the package"
  program_unchanged "$1"
  kill -0 "$PROGRAM" || fail "$1: the program ended"
  element "push button" "$INSTALL" >/dev/null || fail "$1: the offer is not shown again"
  shot "update-$1"
  stop
  echo "ok: $1 refused, program unchanged, offer shown again"
}

refused_case bad-signature "$BASE/pkg/flipped" "$GOOD_SIG"
refused_case other-key "$BASE/pkg/otherkey" "$OTHER_SIG"

manifest 3.1.0 "$BASE/pkg/newer" "$GOOD_SIG"
sign_in
start older
wait_for_line "no newer update offered" 90 "$LOG" || fail "older: the check did not answer"
grep -q "update .* offered" <(grep -v "no newer" "$LOG") && fail "older: an older version was offered"
stop
echo "ok: an older version is not offered"

manifest 3.1.2 "http://127.0.0.1:$PORT/pkg/newer" "$GOOD_SIG"
sign_in
start plain-http
wait_for_line "updater check: " 90 "$LOG" || fail "plain-http: no Warn line from the page"
grep -q "update 3.1.2 offered" "$LOG" && fail "plain-http: offered"
stop
program_unchanged plain-http
echo "ok: a plain-http package address is never offered"

# --- the real update ---------------------------------------------------------
manifest 3.1.2 "$BASE/pkg/newer" "$GOOD_SIG"
sign_in
start install
wait_for_line "update 3.1.2 offered" 90 "$LOG" || fail "install: not offered"
painted || fail "install: not painted"
element "push button" "$LATER" >/dev/null || fail "install: the offer is not shown"
shot update-offer-window
# "Later": the offer goes away until the next check, and is really gone.
press "push button" "$LATER" install
gone "push button" "$LATER|$INSTALL" || fail "install: \"Later\" did not close the offer"
open_settings install
shot update-before
# The explicit check offers it again; this time it is installed.
press "push button" "$CHECK" install
wait_for_line "update 3.1.2 offered" 60 "$LOG" 2 || fail "install: the explicit check did not offer it again"
press "push button" "$INSTALL" install
wait_for_line "update 3.1.2 installed" 180 "$LOG" || fail "install: not installed"
wait_for_line "Zelvora GUI 3.1.2" 60 "$LOG" || fail "install: the program did not restart as 3.1.2"
cmp -s "$EXE" "$ROOT/pkg/newer" || fail "install: the program file is not the signed package"
grep -q '"GET /pkg/newer' "$WORK/server.log" || fail "install: the package was not fetched"
WIN=
for _ in $(seq 1 300); do WIN=$(window_id); [ -n "$WIN" ] && break; sleep 0.2; done
[ -n "$WIN" ] || fail "after: no window"
# The restarted program is another process: the one that owns the window.
PROGRAM=$(xdotool getwindowpid "$WIN") || fail "after: the window names no process"
PIDS+=("$PROGRAM")
wait_for_line "no newer update offered" 90 "$LOG" || fail "after: the new program's check did not answer"
painted || fail "after: not painted"
open_settings after
shot update-after
stop
echo "ok: installed, restarted as 3.1.2"
