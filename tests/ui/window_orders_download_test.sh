#!/usr/bin/env bash
# The real program on the orders screen with a download running: signed in
# by keystrokes against the stand-in service of a loopback test host (whose
# control serves the newest order's archives slowly), the row's download
# button clicked in the window, and the window captured while the archive
# arrives as window-orders-download.png.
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
# by the zip tool, sent at 32 KiB per 200 ms, so the download lasts.
mkdir -p "$RW_WORK/zip"
head -c 3145728 /dev/urandom >"$RW_WORK/zip/photo.jpg"
(cd "$RW_WORK/zip" && zip -q -0 order.zip photo.jpg)
for cart in 1 2; do
  printf '{"orderId":"24012","cart":%s,"base64":"%s"}' "$cart" "$(base64 -w0 "$RW_WORK/zip/order.zip")" >"$RW_WORK/archive.json"
  control service/archive "$RW_WORK/archive.json"
done
echo '{"chunkBytes":32768,"delayMs":200}' >"$RW_WORK/pace.json"
control service/pace "$RW_WORK/pace.json"

mkdir -p "$XDG_CONFIG_HOME/zelvora.gui" "$RW_WORK/downloads"
printf '{"downloadFolder":"%s","locale":"pl","theme":"light"}' "$RW_WORK/downloads" >"$XDG_CONFIG_HOME/zelvora.gui/settings.json"

rw_start_program
rw_wait_page /login 90 || rw_fail "the login screen was never shown"
rw_key Tab
rw_type "$RW_LOGIN"
rw_key Tab
rw_type "$RW_PASSWORD"
rw_key Return
rw_wait_page / 60 || rw_fail "signing in did not reach the orders screen"

# The first row is the newest order; its download button sits in the
# download column. Clicked until the service is asked for the archive.
requested() {
  curl -sf -H "X-Zv-Control: $CONTROL" "$ORIGIN/__zv/test/service/requests" | grep -q 'orders/zip/24012'
}
for _ in $(seq 1 8); do
  requested && break
  rw_click 955 233
  for _ in $(seq 1 25); do requested && break; sleep 0.2; done
done
requested || rw_fail "the download never started"
# The page shows the transfer once the queue reports it; spinners and live
# figures keep the picture moving, so it is taken once the row has had time
# to show its percentage.
sleep 3
id=$(rw_window)
import -window "$id" "$RW_ARTEFACTS/window-orders-download.png"
[ "$(identify -format '%k' "$RW_ARTEFACTS/window-orders-download.png")" -gt 8 ] || rw_fail "the window was blank"
grep -q "refused" "$RW_WORK/program.log" && rw_fail "the page's own calls were refused"
echo "window picture: $RW_ARTEFACTS/window-orders-download.png"
