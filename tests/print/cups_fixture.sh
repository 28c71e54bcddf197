#!/usr/bin/env bash
# Makes sure a CUPS scheduler runs and has the PDF printer the print tests
# print to, and prints "<printer> <output folder>" on its last line.
#
# - starts cupsd when no scheduler answers (only root can),
# - adds the cups-pdf queue ZelvoraPDF when missing, with its own cups-pdf
#   configuration so its PDFs land in one known folder,
# - makes it the default destination.
#
# Exit status 77 means "no scheduler can be had here": the caller skips.
set -uo pipefail

PRINTER="${ZV_TEST_PRINTER:-ZelvoraPDF}"
OUT_DIR="${ZV_TEST_PRINTER_OUT:-/var/spool/cups-pdf/zelvora}"
PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd

skip() { echo "cups fixture: $*" >&2; exit 77; }

# Test processes run side by side; one set-up at a time.
exec 9>"${TMPDIR:-/tmp}/zv-cups-fixture.lock"
command -v flock >/dev/null && flock -w 60 9

command -v lpstat >/dev/null || skip "lpstat is not installed (scripts/setup.sh installs cups-client)"
command -v lpadmin >/dev/null || skip "lpadmin is not installed (scripts/setup.sh installs cups)"

scheduler_up() { LC_ALL=C lpstat -r 2>/dev/null | grep -q 'scheduler is running'; }

if ! scheduler_up; then
  command -v cupsd >/dev/null || skip "cupsd is not installed and no scheduler runs"
  [ "$(id -u)" -eq 0 ] || skip "no scheduler runs and only root can start cupsd here"
  mkdir -p /run/cups
  cupsd >/dev/null 2>&1 || skip "cupsd did not start"
  for _ in $(seq 1 100); do scheduler_up && break; sleep 0.1; done
  scheduler_up || skip "cupsd started but does not answer"
fi

# The backend reads the queue's own configuration file next to its default
# one. Jobs of other test processes may be reading it: it is replaced whole,
# and only when it differs.
CONF_FILE="/etc/cups/cups-pdf-$PRINTER.conf"
CONF_TEXT="Out $OUT_DIR
AnonDirName $OUT_DIR
Grp lp"
if [ -w /etc/cups ] && [ "$(cat "$CONF_FILE" 2>/dev/null)" != "$CONF_TEXT" ]; then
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
