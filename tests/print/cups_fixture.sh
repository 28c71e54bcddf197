#!/usr/bin/env bash
# Makes sure a CUPS scheduler runs and has the PDF printer the print tests
# print to, and prints "<printer> <output folder>" on its last line.
#
# - starts cupsd when no scheduler answers (only root can),
# - adds the cups-pdf queue ZelvoraPDF when missing, with its own cups-pdf
#   configuration so its PDFs land in one known folder,
# - makes it the default destination.
#
# The machine is left as it was found: the first user saves the default
# destination, whether the queue was there (and enabled) and the queue's
# cups-pdf configuration file; every user is the process that ran this script
# (or ZV_CUPS_OWNER), and a watcher started here waits for its end. When the
# last user has ended, the saved state is put back (a scheduler started here
# keeps running: it is no configuration). Run with --release OWNER, the script
# is that watcher's last step.
#
# Exit status 77 means "no scheduler can be had here": the caller skips.
set -uo pipefail

PRINTER="${ZV_TEST_PRINTER:-ZelvoraPDF}"
OUT_DIR="${ZV_TEST_PRINTER_OUT:-/var/spool/cups-pdf/zelvora}"
PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
CUPS_ETC="${ZV_TEST_CUPS_ETC:-/etc/cups}"
STATE="${TMPDIR:-/tmp}/zv-cups-fixture-$PRINTER.state"
OWNERS="$STATE/owners"

skip() { echo "cups fixture: $*" >&2; exit 77; }

# The watcher: waits for its owner's end without the lock, then releases.
if [ "${1:-}" = --watch ]; then
  tail --pid="${2:?owner}" -f /dev/null 2>/dev/null
  exec bash "$0" --release "$2"
fi

# Test processes run side by side; one set-up (or restore) at a time.
exec 9>"${TMPDIR:-/tmp}/zv-cups-fixture.lock"
command -v flock >/dev/null && flock -w 60 9

scheduler_up() { LC_ALL=C lpstat -r 2>/dev/null | grep -q 'scheduler is running'; }
default_destination() { LC_ALL=C lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p'; }
queue_exists() { LC_ALL=C lpstat -v "$PRINTER" >/dev/null 2>&1; }

# Keeps the owners that still run.
prune_owners() {
  local p live=()
  [ -f "$OWNERS" ] || return 0
  while read -r p; do
    [ -n "$p" ] && kill -0 "$p" 2>/dev/null && live+=("$p")
  done <"$OWNERS"
  printf '%s\n' "${live[@]}" | grep -v '^$' >"$OWNERS.new" || true
  mv -f "$OWNERS.new" "$OWNERS"
}

save_state() {
  mkdir -p "$STATE"
  default_destination >"$STATE/default"
  if queue_exists; then
    LC_ALL=C lpstat -v "$PRINTER" 2>/dev/null | sed -n 's/^device for [^:]*: //p' >"$STATE/queue-uri"
    LC_ALL=C lpstat -p "$PRINTER" 2>/dev/null | grep -q 'disabled' && : >"$STATE/queue-disabled"
    LC_ALL=C lpstat -a "$PRINTER" 2>/dev/null | grep -q 'not accepting' && : >"$STATE/queue-rejecting"
  fi
  [ -f "$CONF_FILE" ] && cp -p "$CONF_FILE" "$STATE/conf"
  : >"$STATE/saved"
}

restore_state() {
  [ -f "$STATE/saved" ] || return 0
  scheduler_up || return 0
  if [ -f "$STATE/conf" ]; then
    cmp -s "$STATE/conf" "$CONF_FILE" || cp -p "$STATE/conf" "$CONF_FILE"
  else
    rm -f "$CONF_FILE"
  fi
  local before
  before=$(cat "$STATE/default")
  if [ ! -f "$STATE/queue-uri" ]; then
    lpadmin -x "$PRINTER" >/dev/null 2>&1
  elif [ -z "$before" ] && [ "$(default_destination)" = "$PRINTER" ]; then
    # CUPS cannot unset a default: the queue that was there is made again.
    lpadmin -x "$PRINTER" >/dev/null 2>&1
    lpadmin -p "$PRINTER" -E -v "$(cat "$STATE/queue-uri")" -P "$PPD" >/dev/null 2>&1
  fi
  if [ -f "$STATE/queue-uri" ]; then
    [ -f "$STATE/queue-disabled" ] && cupsdisable "$PRINTER" >/dev/null 2>&1
    [ -f "$STATE/queue-rejecting" ] && cupsreject "$PRINTER" >/dev/null 2>&1
  fi
  if [ -n "$before" ] && [ "$(default_destination)" != "$before" ]; then
    lpadmin -d "$before" >/dev/null 2>&1
  fi
  rm -rf "$STATE"
}

CONF_FILE="$CUPS_ETC/cups-pdf-$PRINTER.conf"

if [ "${1:-}" = --release ]; then
  sed -i "/^${2:?owner}\$/d" "$OWNERS" 2>/dev/null
  prune_owners
  [ -s "$OWNERS" ] || restore_state
  exit 0
fi
OWNER=${ZV_CUPS_OWNER:-$PPID}

command -v lpstat >/dev/null || skip "lpstat is not installed (scripts/setup.sh installs cups-client)"
command -v lpadmin >/dev/null || skip "lpadmin is not installed (scripts/setup.sh installs cups)"

if ! scheduler_up; then
  command -v cupsd >/dev/null || skip "cupsd is not installed and no scheduler runs"
  [ "$(id -u)" -eq 0 ] || skip "no scheduler runs and only root can start cupsd here"
  mkdir -p /run/cups
  cupsd >/dev/null 2>&1 || skip "cupsd did not start"
  for _ in $(seq 1 100); do scheduler_up && break; sleep 0.1; done
  scheduler_up || skip "cupsd started but does not answer"
fi

# Saved by the first user only: later ones would save this set-up. Owners
# that ended without their watcher (killed with it) leave a saved state
# behind, which the next last user puts back.
prune_owners
[ -f "$STATE/saved" ] || save_state
echo "$OWNER" >>"$OWNERS"
# The watcher must not hold the lock while it waits.
setsid bash "$0" --watch "$OWNER" </dev/null >/dev/null 2>&1 9>&- &

# The backend reads the queue's own configuration file next to its default
# one. Jobs of other test processes may be reading it: it is replaced whole,
# and only when it differs.
CONF_TEXT="Out $OUT_DIR
AnonDirName $OUT_DIR
Grp lp"
if [ -w "$CUPS_ETC" ] && [ "$(cat "$CONF_FILE" 2>/dev/null)" != "$CONF_TEXT" ]; then
  printf '%s\n' "$CONF_TEXT" >"$CONF_FILE.new" && mv -f "$CONF_FILE.new" "$CONF_FILE"
fi

# cups-pdf picks the configuration file named after its device URI's path.
if ! LC_ALL=C lpstat -v "$PRINTER" 2>/dev/null | grep -q "cups-pdf:/$PRINTER\$"; then
  [ -x /usr/lib/cups/backend/cups-pdf ] || skip "the cups-pdf backend is missing (printer-driver-cups-pdf)"
  [ -f "$PPD" ] || skip "the cups-pdf PPD is missing (printer-driver-cups-pdf)"
  lpadmin -p "$PRINTER" -E -v "cups-pdf:/$PRINTER" -P "$PPD" >/dev/null 2>&1 \
    || skip "lpadmin could not add $PRINTER"
fi
# Jobs may run as their owner or as the anonymous user: both must write here.
mkdir -p "$OUT_DIR" 2>/dev/null && chmod 1777 "$OUT_DIR" 2>/dev/null || true
if ! LC_ALL=C lpstat -p "$PRINTER" 2>/dev/null | grep -q 'enabled'; then
  cupsenable "$PRINTER" >/dev/null 2>&1 || true
  cupsaccept "$PRINTER" >/dev/null 2>&1 || true
fi
if ! LC_ALL=C lpstat -d 2>/dev/null | grep -qx "system default destination: $PRINTER"; then
  lpadmin -d "$PRINTER" >/dev/null 2>&1 || skip "lpadmin could not make $PRINTER the default"
fi

echo "$PRINTER $OUT_DIR"
