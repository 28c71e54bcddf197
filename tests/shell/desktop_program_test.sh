#!/usr/bin/env bash
# Starts the real program under Xvfb, as a user would.
#   desktop_program_test.sh <program> <artefact-dir> <mode> [page-dir]
# window:         window "main" is 1200x800 and its page reaches the login screen
#                 through the bridge; a screenshot is kept in <artefact-dir>.
# second-start:   a second start ends at once and the first one shows its
#                 window; closing the first keeps its geometry.
# window-state:   a kept geometry is restored, never below the minimum size,
#                 and a kept position on no monitor is not used.
# web-process:    the web view's process is killed; the page comes back.
# foreign-origin: <program> is the shell with a hostile page (<page-dir>): no
#                 content of another origin gets in, and a frame without an
#                 origin of its own is refused by the bridge.
# dialogs:        <program> is the shell with a page (<page-dir>) that picks a
#                 folder with the native picker and asks confirm(); the test
#                 answers them with keystrokes.
# bad-args:       <program> is the shell with a page (<page-dir>) that sends
#                 arguments of the wrong type to every feature command.
set -euo pipefail
EXE=$1 ARTEFACTS=$2 MODE=$3 PAGE_DIR=${4:-}
source "$(dirname "$0")/private_desktop.sh"

use_work_folder zv-desktop

start_private_display "$WORK" PIDS || { cat "$WORK/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
use_private_home "$WORK/home" "$WORK/run"
mkdir -p "$ARTEFACTS"
# Nothing listens there: the program's order-service traffic stays on this machine.
export ZV_API_BASE=http://127.0.0.1:9/api/
# A root test session cannot enter WebKit's sandbox; switched off for this
# test only (the program itself never does this).
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export NO_AT_BRIDGE=1

fail() { echo "FAIL: $*"; for f in "$WORK"/*.log; do echo "--- $f"; tail -n 30 "$f"; done; exit 1; }

# Waits up to $2 seconds for the pattern $1 in log file $3.
wait_for_line() {
  local deadline=$((SECONDS + $2))
  until grep -q -- "$1" "$3" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# Waits up to $2 seconds for a visible window whose name matches $1 and prints
# its id. Each search stands alone: one that meets a window going away dies
# of the X error (BadWindow), and xdotool's own --sync would die with it.
wait_for_visible_window() {
  local id deadline=$((SECONDS + $2))
  until id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) && [ -n "$id" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
  echo "$id"
}

# The id of the window titled "Zelvora GUI" whose size is $1 (default 1200x800).
main_window_id() {
  local size=${1:-1200x800}
  xwininfo -root -tree | awk -v size="$size" '/"Zelvora GUI"/ && index($0, size) {print $1; exit}'
}

# The web process of program $1: its descendant running WebKitWebProcess
# (a child, or a grandchild inside the sandbox).
web_process_of() {
  ps -eo pid=,ppid=,args= | awk -v root="$1" '
    { parent[$1] = $2; cmd[$1] = $0 }
    END {
      for (p in cmd) {
        if (cmd[p] !~ /WebKitWebProcess/) continue
        for (q = parent[p]; q > 1; q = parent[q]) if (q == root) { print p; exit }
      }
    }'
}

stop_first() {
  kill -TERM "$FIRST"
  for _ in $(seq 1 100); do kill -0 "$FIRST" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not end on SIGTERM"
}

start_first() {
  "$EXE" >"$WORK/first.log" 2>&1 &
  PIDS+=($!)
  FIRST=$!
  # Without a session the page moves to its login route only once the core has
  # answered "restore_session" through the bridge.
  wait_for_line "page address: zv://localhost/login" 90 "$WORK/first.log" ||
    fail "the page did not reach its login screen through the bridge"
}

case "$MODE" in
window)
  start_first
  id=$(main_window_id)
  [ -n "$id" ] || { xwininfo -root -tree | grep -i zelvora || true; fail "no 1200x800 window titled \"Zelvora GUI\""; }
  read -r w h < <(xwininfo -id "$id" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}')
  [ "$w" = 1200 ] && [ "$h" = 800 ] || fail "window main is ${w}x${h}"
  shot="$ARTEFACTS/zelvora-gui-main.png"
  # The first frame may not be painted yet when the page reports; retry a while.
  colours=0
  for _ in $(seq 1 60); do
    import -window "$id" "$shot"
    read -r sw sh colours < <(identify -format '%w %h %k\n' "$shot")
    [ "$colours" -gt 8 ] && break
    sleep 0.25
  done
  [ "$sw" = 1200 ] && [ "$sh" = 800 ] || fail "screenshot is ${sw}x${sh}"
  [ "$colours" -gt 8 ] || fail "screenshot looks empty ($colours colours)"
  grep -q "refused" "$WORK/first.log" && fail "the page's own calls were refused"
  echo "window main 1200x800 shows the login screen; screenshot: $shot"
  ;;
second-start)
  start_first
  id=$(main_window_id)
  [ -n "$id" ] || fail "no window main"
  # Take the keyboard focus away from window main; the second start must give it back.
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  xdotool windowfocus --sync "$root" 2>/dev/null || xdotool windowfocus "$root"
  [ "$(xdotool getwindowfocus)" != "$((id))" ] || fail "could not move the focus away"
  start=$SECONDS
  timeout 30 "$EXE" --from-second-start >"$WORK/second.log" 2>&1 || fail "second start exited with $?"
  [ $((SECONDS - start)) -lt 20 ] || fail "second start took too long"
  wait_for_line "another start of the program: showing window main" 20 "$WORK/first.log" ||
    fail "the running program was not told of the second start"
  for _ in $(seq 1 50); do [ "$(xdotool getwindowfocus)" = "$((id))" ] && break; sleep 0.1; done
  [ "$(xdotool getwindowfocus)" = "$((id))" ] || fail "window main did not get the focus back"
  [ "$(xwininfo -root -tree | grep -c '"Zelvora GUI"')" -ge 1 ] || fail "window main is gone"
  kill -0 "$FIRST" || fail "the first program ended"
  grep -q "page address" "$WORK/second.log" && fail "the second start opened a page of its own"
  # Closing the program keeps the window's geometry for the next start.
  stop_first
  state="$XDG_DATA_HOME/zelvora.gui/.window-state.json"
  [ -f "$state" ] || fail "no $state"
  grep -q '"width": 1200' "$state" && grep -q '"height": 800' "$state" || { cat "$state"; fail "state not kept"; }
  echo "second start forwarded to the first, which took the focus; window state kept"
  ;;
window-state)
  # A kept geometry is restored on the next start; never below 960x640.
  state="$XDG_DATA_HOME/zelvora.gui/.window-state.json"
  mkdir -p "$(dirname "$state")"
  echo '{"main": {"width": 1000, "height": 700, "x": 30, "y": 40, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}}' >"$state"
  start_first
  id=$(main_window_id 1000x700)
  [ -n "$id" ] || { xwininfo -root -tree | grep -i zelvora || true; fail "kept size 1000x700 not restored"; }
  read -r x y < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
  [ "$x" = 30 ] && [ "$y" = 40 ] || fail "kept position 30,40 not restored ($x,$y)"
  stop_first
  echo '{"main": {"width": 500, "height": 300, "x": 0, "y": 0}}' >"$state"
  : >"$WORK/first.log"
  start_first
  [ -n "$(main_window_id 960x640)" ] || { xwininfo -root -tree | grep -i zelvora || true; fail "window smaller than 960x640"; }
  stop_first
  # Kept on a monitor that is gone: the window opens where it can be seen.
  echo '{"main": {"width": 1000, "height": 700, "x": 3000, "y": 2500}}' >"$state"
  : >"$WORK/first.log"
  start_first
  id=$(main_window_id 1000x700)
  [ -n "$id" ] || fail "kept size 1000x700 not restored"
  read -r x y < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
  [ "$x" -ge 0 ] && [ "$x" -lt 1500 ] && [ "$y" -ge 0 ] && [ "$y" -lt 1150 ] ||
    fail "window placed off the screen at $x,$y"
  echo "window state restored; minimum size kept; a position on no monitor is not restored"
  ;;
web-process)
  # The page's web process ends; the page is loaded again and reaches the
  # core. The reloaded page starts at the address it had (/login), so a
  # second /login line proves nothing: the test signs in on it by keystrokes
  # against the stand-in service, and the page moves to "/" only once the
  # core has answered its "login" call.
  "${ZV_FAKE_SERVICE:?ZV_FAKE_SERVICE not set}" --port 0 >"$WORK/service.log" 2>&1 &
  PIDS+=($!)
  wait_for_line "ZV_API_BASE=" 30 "$WORK/service.log" || fail "the stand-in service did not start"
  export ZV_API_BASE=$(sed -n 's/^ *ZV_API_BASE=//p' "$WORK/service.log" | head -n1)
  # No keyring here: the session stays in memory, and nothing waits for a bus.
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  start_first
  shown="page address: zv://localhost/login"
  web=$(web_process_of "$FIRST")
  [ -n "$web" ] || { ps -ef --forest | grep -i webkit || true; fail "no web process of the program"; }
  kill -KILL "$web"
  wait_for_line "the web view's process ended" 30 "$WORK/first.log" || fail "the program did not see its web process end"
  killed_at=$(grep -n "the web view's process ended" "$WORK/first.log" | head -n1 | cut -d: -f1)
  new_web=""
  deadline=$((SECONDS + 60))
  until [ -n "$new_web" ] && [ "$(tail -n +"$killed_at" "$WORK/first.log" | grep -c -- "$shown")" -ge 1 ]; do
    [ $SECONDS -lt $deadline ] || fail "the page was not loaded again after its web process ended"
    sleep 0.2
    new_web=$(web_process_of "$FIRST")
    [ "$new_web" = "$web" ] && new_web=""
  done
  id=$(main_window_id)
  [ -n "$id" ] || fail "no window main after the reload"
  # Signed in as a user would: Tab to the e-mail field, both fields, Enter.
  # Nothing tells when the reloaded page takes keys, so a try whose keys went
  # nowhere is made again from a known start: a click on the page's empty
  # corner leaves no field focused, and each field is typed over whole. The
  # page starts at "/" only before its first route, so only a "/" after the
  # kill counts.
  signed_in=0
  for _ in $(seq 1 6); do
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    xdotool mousemove --sync --window "$id" 4 4 click 1
    xdotool key --clearmodifiers Tab ctrl+a
    xdotool type --delay 25 -- "demo@zelvora.test"
    xdotool key --clearmodifiers Tab ctrl+a
    xdotool type --delay 25 -- "demo1234"
    xdotool key --clearmodifiers Return
    deadline=$((SECONDS + 20))
    until tail -n +"$killed_at" "$WORK/first.log" | grep -q "page address: zv://localhost/\$"; do
      [ $SECONDS -lt $deadline ] || break
      sleep 0.2
    done
    tail -n +"$killed_at" "$WORK/first.log" | grep -q "page address: zv://localhost/\$" && { signed_in=1; break; }
  done
  [ $signed_in = 1 ] || { import -window "$id" "$ARTEFACTS/web-process-failed.png" 2>/dev/null; fail "the reloaded page's sign-in was never answered by the core"; }
  kill -0 "$FIRST" || fail "the program ended"
  echo "web process $web killed; the page came back in $new_web and its sign-in was answered by the core"
  ;;
foreign-origin)
  # Another origin on this machine; it records every request it gets.
  mkdir -p "$WORK/foreign"
  for p in frame fetch popup link top; do
    cat >"$WORK/foreign/$p" <<'HTML'
<!doctype html><script>fetch('zv://localhost/__zv/ipc',{method:'POST',body:JSON.stringify({cmd:'probe_hit',args:{}})})</script>
HTML
  done
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/foreign" >"$WORK/foreign.log" 2>&1 &
  PIDS+=($!)
  wait_for_line "Serving HTTP" 10 "$WORK/foreign.log" || fail "the foreign server did not start"
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$WORK/foreign.log" | head -n1)
  ZV_PROBE_PORT=$port timeout 60 "$EXE" "$PAGE_DIR" >"$WORK/probe.log" 2>&1 || true
  grep -q "PROBE DONE" "$WORK/probe.log" || fail "the probe page did not stay in the web view"
  grep -q "PROBE FOREIGN CALL ACCEPTED" "$WORK/probe.log" && fail "a call of another origin reached the command table"
  grep -q '"stayed":"zv://localhost"' "$WORK/probe.log" || fail "the page left its origin"
  grep -q '"popup":"blocked"' "$WORK/probe.log" || fail "a new window was opened"
  grep -q '"fetch":"blocked"' "$WORK/probe.log" || fail "a request to another origin was let through"
  grep -q '"GET /' "$WORK/foreign.log" && { cat "$WORK/foreign.log"; fail "content of another origin was requested"; }
  grep -q "refused bridge call probe_hit from origin null" "$WORK/probe.log" ||
    fail "the opaque frame's call was not refused by the bridge"
  grep "PROBE DONE" "$WORK/probe.log"
  echo "no foreign content got in; the opaque frame's bridge call was refused"
  ;;
dialogs)
  mkdir -p "$WORK/pick/chosen"
  ZV_PROBE_FOLDER="$WORK/pick" "$EXE" "$PAGE_DIR" >"$WORK/probe.log" 2>&1 &
  PIDS+=($!)
  picker=$(wait_for_visible_window "^Wybierz folder pobierania$" 90) || fail "the folder picker did not open"
  xdotool windowfocus --sync "$picker"
  # A "/" typed in the picker opens its location field with the "/" in it;
  # the keys are taken in order, so the rest of the path lands there too.
  xdotool type --delay 15 "$WORK/pick/chosen"
  xdotool key Return
  # confirm() is a native message box titled like the program.
  box=""
  deadline=$((SECONDS + 90))
  until [ -n "$box" ]; do
    for id in $(xdotool search --onlyvisible --name "^Zelvora GUI$" 2>/dev/null); do
      # A window gone since the search is no message box.
      info=$(xwininfo -id "$id" 2>/dev/null) || continue
      grep -q "Width: 1200" <<<"$info" || box=$id
    done
    [ -n "$box" ] && break
    [ $SECONDS -lt $deadline ] || {
      import -window root "$ARTEFACTS/dialogs-failed.png" 2>/dev/null || true
      fail "confirm() did not show a native message box (the screen: $ARTEFACTS/dialogs-failed.png)"
    }
    sleep 0.2
  done
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_for_line "PROBE DONE" 20 "$WORK/probe.log" || fail "the page did not report"
  grep "PROBE DONE" "$WORK/probe.log"
  grep -qF "\"picked\":{\"ok\":\"$WORK/pick/chosen\"}" "$WORK/probe.log" || fail "the picked folder did not reach the page"
  grep -qF '"confirmed":true' "$WORK/probe.log" || fail "confirm() did not answer true"
  echo "folder picked through the native picker; confirm() answered by a native message box"
  ;;
bad-args)
  timeout 60 "$EXE" "$PAGE_DIR" >"$WORK/probe.log" 2>&1 || true
  grep -q "PROBE DONE" "$WORK/probe.log" || fail "the program ended before the page could report"
  report=$(grep "PROBE DONE" "$WORK/probe.log")
  echo "$report"
  echo "$report" | grep -q '"unlisted":\[\]' || fail "the page does not name every command the shell answers"
  echo "$report" | grep -q '"unknown":\[\]' || fail "the page names commands the shell does not answer"
  echo "$report" | grep -q '"accepted":\[\]' || fail "a call with arguments of the wrong type was not refused"
  echo "$report" | grep -q '"version":{"ok":"3.1.1"}' || fail "the shell stopped answering"
  echo "every feature command refused arguments of the wrong type; the program lives on"
  ;;
*) echo "unknown mode $MODE"; exit 2 ;;
esac
