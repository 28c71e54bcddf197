#!/usr/bin/env bash
# The real program's first window: the page opens at the root path "/" (the
# router has no route for "/index.html"), and what a user without a session
# sees first is captured as window-login.png; signing in by keystrokes then
# reaches the orders frame and keeps the session in the desktop's keyring.
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup
rw_start_program
rw_wait_log "page address: zv://localhost/" 90 || rw_fail "the page was never shown"
first=$(rw_page_addresses | head -n1)
[ "$first" = "zv://localhost/" ] || rw_fail "the page opened at $first, not at the root path"
# Without a session the router's guard takes the page to the login screen.
rw_wait_page /login 60 || rw_fail "the login screen was not shown"
rw_capture login
rw_sign_in
kept=$(secret-tool lookup service zelvora.gui account session || true)
[[ $kept == *'"refresh_token"'* ]] || rw_fail "the session was not kept in the keyring"
if rw_page_addresses | grep -q "index.html"; then rw_fail "the page went to /index.html"; fi
grep -q "refused" "$RW_WORK/program.log" && rw_fail "the page's own calls were refused"
echo "the page opened at the root path; pages shown: $(rw_page_addresses | tr '\n' ' ')"
