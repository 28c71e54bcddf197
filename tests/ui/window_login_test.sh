#!/usr/bin/env bash
# The real program's first window: the page opens at the root path "/" (the
# router has no route for "/index.html"), and what a user without a session
# sees first is captured as window-login.png.
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup
rw_start_program
rw_wait_log "page address: zv://localhost/" 90 || rw_fail "the page was never shown"
first=$(rw_page_addresses | head -n1)
[ "$first" = "zv://localhost/" ] || rw_fail "the page opened at $first, not at the root path"
rw_capture login
if rw_page_addresses | grep -q "index.html"; then rw_fail "the page went to /index.html"; fi
grep -q "refused" "$RW_WORK/program.log" && rw_fail "the page's own calls were refused"
echo "the page opened at the root path; pages shown: $(rw_page_addresses | tr '\n' ' ')"
