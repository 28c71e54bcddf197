#!/usr/bin/env bash
# The page's "system" theme follows the desktop's light or dark preference in
# the real program under Xvfb: GNOME's color-scheme setting (read through
# GSettings, here its keyfile backend) and GTK's own prefer-dark setting reach
# the web view's prefers-color-scheme, also when the desktop changes it while
# the program runs.
#   color_scheme_test.sh <program> <artefact-dir>
# Pictures: <artefact-dir>/window-system-theme-{light,dark,live-dark,gtk-dark}.png
set -euo pipefail
EXE=$1 ARTEFACTS=$2
source "$(dirname "$0")/private_desktop.sh"

use_work_folder zv-scheme
fail() { echo "FAIL: $*"; for f in "$WORK"/*.log; do echo "--- $f"; tail -n 30 "$f"; done; exit 1; }
wait_for_line() {
  local deadline=$((SECONDS + $2))
  until grep -q -- "$1" "$3" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

start_private_display "$WORK" PIDS || fail "Xvfb did not start"
unset DBUS_SESSION_BUS_ADDRESS
use_private_home "$WORK/home" "$WORK/run"
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_CONFIG_HOME/gtk-3.0" "$ARTEFACTS"
export ZV_API_BASE=http://127.0.0.1:9/api/
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# The desktop's settings as a file GSettings reads and watches.
export GSETTINGS_BACKEND=keyfile
KEYFILE=$XDG_CONFIG_HOME/glib-2.0/settings/keyfile

desktop_scheme() { printf '[org/gnome/desktop/interface]\ncolor-scheme=%s\n' "'$1'" >"$KEYFILE"; }
gtk_prefers_dark() { printf '[Settings]\ngtk-application-prefer-dark-theme=%s\n' "$1" >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"; }

start() {
  LOG=$WORK/$1.log
  "$EXE" >"$LOG" 2>&1 &
  PROGRAM=$!
  PIDS+=($PROGRAM)
  WIN=
  for _ in $(seq 1 300); do
    WIN=$(xwininfo -root -tree | awk '/"Zelvora GUI"/ && /1200x800/ {print $1; exit}')
    [ -n "$WIN" ] && break
    sleep 0.2
  done
  [ -n "$WIN" ] || fail "$1: no window"
}
stop() {
  kill -TERM "$PROGRAM"
  for _ in $(seq 1 100); do kill -0 "$PROGRAM" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not end"
}

# Brightness (0-255) of the page's background in the window's lower left corner.
corner() { convert "$1" -crop 8x8+4+788 -resize 1x1 -colorspace Gray -format '%[fx:int(255*p{0,0}.r)]' info:; }

# Waits until the window's page is dark ($2 = dark) or light and keeps a picture.
expect_scheme() {  # name dark|light
  local file="$ARTEFACTS/window-system-theme-$1.png" level=0
  for _ in $(seq 1 240); do
    import -window "$WIN" "$file"
    if [ "$(identify -format '%k' "$file")" -gt 64 ]; then
      level=$(corner "$file")
      if [ "$2" = dark ] && [ "$level" -lt 60 ]; then echo "$1: dark ($level); picture: $file"; return 0; fi
      if [ "$2" = light ] && [ "$level" -gt 200 ]; then echo "$1: light ($level); picture: $file"; return 0; fi
    fi
    sleep 0.25
  done
  fail "$1: the page is not $2 (corner brightness $level)"
}

# No preference anywhere: light. The desktop turns dark while the program runs.
desktop_scheme default
start light
wait_for_line "desktop colour scheme: no preference" 60 "$LOG" || fail "light: the desktop setting was not read"
expect_scheme light light
desktop_scheme prefer-dark
wait_for_line "desktop colour scheme: dark" 60 "$LOG" || fail "live: the change was not seen"
expect_scheme live-dark dark
stop

# A dark desktop at start.
start dark
wait_for_line "desktop colour scheme: dark (desktop setting color-scheme)" 60 "$LOG" || fail "dark: not read"
expect_scheme dark dark
stop

# No desktop preference, but GTK's own setting prefers dark.
desktop_scheme default
gtk_prefers_dark 1
start gtk-dark
expect_scheme gtk-dark dark
stop
echo "ok: the system theme follows the desktop"
