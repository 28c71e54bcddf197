#!/usr/bin/env bash
# The real program on the orders screen with a download running: signed in
# by keystrokes against the stand-in service of a loopback test host (whose
# control serves the newest order's archives slowly), the row's download
# button clicked in the window, and the window captured while the archives
# arrive as window-orders-download.png.
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup

# The stand-in service of a loopback host: its control can give orders their
# archives and slow the transfers down.
LOOPBACK=${ZV_LOOPBACK_HOST:-$(dirname "$ZV_GUI")/zv_loopback_host}
mkdir -p "$RW_WORK/host"
"$LOOPBACK" --data "$RW_WORK/host" --orders 12 >"$RW_WORK/host.log" 2>&1 &
RW_PIDS+=($!)
rw_wait_file "ZV_LOOPBACK_READY" "$RW_WORK/host.log" 30 || rw_fail "the loopback host did not start"
ready=$(sed -n 's/^ZV_LOOPBACK_READY //p' "$RW_WORK/host.log" | head -n1)
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
ORIGIN=$(field origin)
CONTROL=$(field control)
export ZV_API_BASE=$(field service)
control() {
  curl -sf -X POST -H "X-Zv-Control: $CONTROL" -H 'Content-Type: application/json' \
    --data-binary "@$2" "$ORIGIN/__zv/test/$1" >/dev/null || rw_fail "control $1 refused"
}

# The newest sample order (24012, two carts): two stored ZIPs of 3 MiB made
# by the zip tool, sent at 16 KiB per 250 ms, so the download lasts.
mkdir -p "$RW_WORK/zip"
head -c 3145728 /dev/urandom >"$RW_WORK/zip/photo.jpg"
(cd "$RW_WORK/zip" && zip -q -0 order.zip photo.jpg)
for cart in 1 2; do
  printf '{"orderId":"24012","cart":%s,"base64":"%s"}' "$cart" "$(base64 -w0 "$RW_WORK/zip/order.zip")" >"$RW_WORK/archive.json"
  control service/archive "$RW_WORK/archive.json"
done
echo '{"chunkBytes":16384,"delayMs":250}' >"$RW_WORK/pace.json"
control service/pace "$RW_WORK/pace.json"

mkdir -p "$XDG_DATA_HOME/zelvora.gui" "$RW_WORK/downloads"
printf '{"downloadFolder":"%s","locale":"pl","theme":"light"}' "$RW_WORK/downloads" >"$XDG_DATA_HOME/zelvora.gui/settings.json"

rw_start_program
rw_wait_page /login 90 || rw_fail "the login screen was never shown"
rw_key Tab
rw_type "$RW_LOGIN"
rw_key Tab
rw_type "$RW_PASSWORD"
rw_key Return
rw_wait_page / 60 || rw_fail "signing in did not reach the orders screen"

# The first row is the newest order. The window is drawn some time after the
# page changed, and the licence column moves the download column when the
# licences arrive: the click aims at the blue of the row's download button
# once two pictures a second apart show it in the same place.
requested() {
  curl -sf -H "X-Zv-Control: $CONTROL" "$ORIGIN/__zv/test/service/requests" | grep -q 'orders/zip/24012'
}
# Centre of the brand-blue pixels in a strip of a picture ("x y"), if enough.
blue_in() {
  convert "$1" -crop "$2" +repage txt:- | python3 -c '
import re, sys
ox, oy = (int(v) for v in sys.argv[1].split("+")[1:])
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m and abs(int(m[3]) - 30) < 40 and abs(int(m[4]) - 83) < 40 and abs(int(m[5]) - 234) < 30:
        xs.append(int(m[1])); ys.append(int(m[2]))
if len(xs) > 20:
    print(ox + sum(xs) // len(xs), oy + sum(ys) // len(ys))' "$2"
}
button_at() { blue_in "$1" 400x30+760+218; }
at="" seen=""
for _ in $(seq 1 60); do
  import -window "$(rw_window)" "$RW_WORK/table.png"
  at=$(button_at "$RW_WORK/table.png")
  [ -n "$at" ] && [ "$at" = "$seen" ] && break
  seen=$at
  sleep 1
done
[ -n "$at" ] || rw_fail "no download button in the first row"
rw_click $at
for _ in $(seq 1 50); do requested && break; sleep 0.2; done
if ! requested; then
  import -window "$(rw_window)" "$RW_ARTEFACTS/window-orders-download.png"
  rw_fail "the download never started (the window as it was: window-orders-download.png)"
fi
# The pointer leaves the button (its tooltip would cover the row). Spinners
# and live figures keep the picture moving, so it never settles: it is taken
# once the row's progress bar shows in it, and again once the bar has grown.
# The bar replaces the button in the same cell, so it is told by what only a
# bar draws: its light track (brand-100), at least 100 pixels unbroken of
# track or fill, on at least three lines; the button's text and icon never
# make such a run (and the pointer has left it, so no hover tint either).
# Answers the fill's width in pixels.
bar_fill() {
  convert "$1" -crop "$2" +repage txt:- | python3 -c '
import re, sys
rows = {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if not m:
        continue
    x, y, r, g, b = (int(v) for v in m.groups())
    track = abs(r - 221) < 12 and abs(g - 233) < 12 and abs(b - 254) < 10
    fill = abs(r - 30) < 40 and abs(g - 83) < 40 and abs(b - 234) < 30
    rows.setdefault(y, {})[x] = "t" if track else "f" if fill else "."
bars = []
for y, line in rows.items():
    text = "".join(line.get(x, ".") for x in range(max(line) + 1))
    runs = [m for m in re.finditer(r"[tf]{100,}", text) if "t" in m.group(0)]
    if runs:
        bars.append(max(m.group(0).count("f") for m in runs))
if len(bars) >= 3:
    print(max(bars))'
}
read -r bx by <<<"$at"
bar_strip="400x40+760+$((by - 20))"
xdotool mousemove --window "$(rw_window)" 600 140
shot="$RW_ARTEFACTS/window-orders-download.png"
first=""
for _ in $(seq 1 40); do
  import -window "$(rw_window)" "$shot"
  first=$(bar_fill "$shot" "$bar_strip")
  [ -n "$first" ] && break
  sleep 1
done
[ -n "$first" ] || rw_fail "the row never showed its progress bar"
grown=""
for _ in $(seq 1 60); do
  sleep 1
  import -window "$(rw_window)" "$shot"
  now=$(bar_fill "$shot" "$bar_strip")
  [ -n "$now" ] && [ "$now" -gt "$first" ] && { grown=$now; break; }
done
[ -n "$grown" ] || rw_fail "the row's progress bar did not grow (fill $first px)"
[ "$(identify -format '%k' "$shot")" -gt 8 ] || rw_fail "the window was blank"
grep -q "refused" "$RW_WORK/program.log" && rw_fail "the page's own calls were refused"
echo "window picture: $shot"
