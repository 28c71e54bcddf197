#!/usr/bin/env bash
# The CUPS fixture leaves a machine as it found it: against a private
# scheduler (its own configuration folder and socket, so the machine's CUPS
# is never touched), for each starting state, two users share the set-up;
# while either runs the fixture's printer is the default, and once both have
# ended the default destination, the queues and the queue's cups-pdf
# configuration file are what they were before.
# Exit status 77: no private scheduler can be had here (skipped).
set -euo pipefail
FIXTURE="$(cd "$(dirname "$0")" && pwd)/cups_fixture.sh"
PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "only root can run a private cupsd here"
command -v cupsd >/dev/null && command -v lpadmin >/dev/null || skip "CUPS is not installed"
[ -x /usr/lib/cups/backend/cups-pdf ] && [ -f "$PPD" ] || skip "cups-pdf is not installed"

D=$(mktemp -d /tmp/zv-cups-restore-XXXXXX)
chmod 755 "$D"
HOLDERS=()
CUPSD=""
cleanup() {
  local p
  for p in "${HOLDERS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$CUPSD" ]; then
    kill "$CUPSD" 2>/dev/null || true
    wait "$CUPSD" 2>/dev/null || true
  fi
  rm -rf "$D"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -n 20 "$D/log/error_log" 2>/dev/null || true; exit 1; }

mkdir -p "$D/etc/ppd" "$D/spool/tmp" "$D/cache" "$D/state" "$D/log" "$D/run" "$D/tmp" "$D/out"
cat >"$D/etc/cupsd.conf" <<EOF
Listen $D/run/cups.sock
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
EOF
cat >"$D/etc/cups-files.conf" <<EOF
ServerRoot $D/etc
RequestRoot $D/spool
StateDir $D/state
CacheDir $D/cache
TempDir $D/spool/tmp
ServerBin /usr/lib/cups
DataDir /usr/share/cups
ErrorLog $D/log/error_log
AccessLog $D/log/access_log
PageLog $D/log/page_log
SystemGroup root
User lp
Group lp
EOF
cupsd -f -c "$D/etc/cupsd.conf" -s "$D/etc/cups-files.conf" >"$D/log/cupsd.out" 2>&1 &
CUPSD=$!
export CUPS_SERVER=$D/run/cups.sock ZV_TEST_CUPS_ETC=$D/etc TMPDIR=$D/tmp ZV_TEST_PRINTER_OUT=$D/out
export LC_ALL=C
up=0
for _ in $(seq 1 100); do lpstat -r 2>/dev/null | grep -q 'scheduler is running' && { up=1; break; }; sleep 0.1; done
[ $up = 1 ] || skip "a private cupsd did not start: $(cat "$D/log/cupsd.out")"

STATE=$D/tmp/zv-cups-fixture-ZelvoraPDF.state
CONF=$D/etc/cups-pdf-ZelvoraPDF.conf

# What the fixture must put back: default, queues with their devices and
# whether each is enabled and accepting, the queue's configuration file.
snapshot() {
  lpstat -d 2>&1 || true
  lpstat -v 2>&1 | sort || true
  lpstat -p 2>/dev/null | sed -n 's/^printer \([^ ]*\) .*\(enabled\|disabled\).*/\1 \2/p' | sort
  lpstat -a 2>/dev/null | sed -n 's/^\([^ ]*\) \(accepting\|not accepting\).*/\1 \2/p' | sort
  if [ -f "$CONF" ]; then echo "conf:"; cat "$CONF"; else echo "no conf"; fi
}

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
owner_gone() { ! grep -qx "$1" "$STATE/owners" 2>/dev/null; }
restored() { [ ! -e "$STATE" ]; }
is_default() { [ "$(lpstat -d 2>/dev/null)" = "system default destination: ZelvoraPDF" ]; }

# A user of the fixture: a process that lives until it is ended.
start_user() {
  tail -f /dev/null &
  HOLDERS+=($!)
  USER_PID=$!
  ZV_CUPS_OWNER=$USER_PID bash "$FIXTURE" >"$D/fixture.out" 2>&1 || fail "$1: the fixture failed: $(cat "$D/fixture.out")"
  [ "$(tail -n1 "$D/fixture.out")" = "ZelvoraPDF $D/out" ] || fail "$1: the fixture answered $(cat "$D/fixture.out")"
}

reset_scheduler() {
  local q
  for q in $(lpstat -v 2>/dev/null | sed -n 's/^device for \([^:]*\):.*/\1/p'); do lpadmin -x "$q"; done
  rm -f "$CONF"
}

# name | set-up of the starting state
CASES=(
  "another printer is the default|lpadmin -p Other -E -v cups-pdf:/Other -P $PPD && lpadmin -d Other"
  "no printer at all|true"
  "printers but no default|lpadmin -p Other -E -v cups-pdf:/Other -P $PPD"
  "the queue is there, disabled and refusing, with its own configuration, another is the default|lpadmin -p Other -E -v cups-pdf:/Other -P $PPD && lpadmin -d Other && lpadmin -p ZelvoraPDF -v cups-pdf:/ZelvoraPDF -P $PPD && cupsdisable ZelvoraPDF && cupsreject ZelvoraPDF && printf 'Out /elsewhere\n' >$CONF"
  "the queue is there and is the default|lpadmin -p ZelvoraPDF -E -v cups-pdf:/ZelvoraPDF -P $PPD && lpadmin -d ZelvoraPDF"
  "the queue is there, no default|lpadmin -p ZelvoraPDF -E -v cups-pdf:/ZelvoraPDF -P $PPD"
)
for c in "${CASES[@]}"; do
  name=${c%%|*}
  reset_scheduler
  bash -c "${c#*|}" >/dev/null 2>&1 || fail "$name: could not make the starting state"
  before=$(snapshot)

  start_user "$name"
  first=$USER_PID
  start_user "$name"
  second=$USER_PID
  is_default || fail "$name: the fixture's printer is not the default while it is used"
  [ -f "$CONF" ] || fail "$name: no cups-pdf configuration for the fixture's printer"

  # The first user ends: the second still has the set-up.
  kill "$first"
  wait_until 30 owner_gone "$first" || fail "$name: the first user's end was not noticed"
  is_default || fail "$name: the set-up was undone while a user was still running"
  [ -e "$STATE" ] || fail "$name: the saved state went while a user was still running"

  kill "$second"
  wait_until 30 restored || fail "$name: the machine's state was not put back after the last user"
  after=$(snapshot)
  [ "$before" = "$after" ] || fail "$name: before and after differ:
--- before
$before
--- after
$after"
  echo "ok: $name"
done
echo "the CUPS fixture left every starting state as it found it"
