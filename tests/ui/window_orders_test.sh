#!/usr/bin/env bash
# The real program signed in by keystrokes: the login screen takes the e-mail
# address and the password typed into the window, Enter signs in, and the
# orders frame (header, navigation, sync indicator) is captured as
# window-orders.png, rendered by WebKitGTK with the page's own fonts.
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup
rw_start_program
rw_wait_page /login 90 || rw_fail "the login screen was never shown"
# Nothing takes the focus by itself: the first Tab reaches the e-mail field.
rw_key Tab
rw_type "$RW_LOGIN"
rw_key Tab
rw_type "$RW_PASSWORD"
rw_key Return
rw_wait_page / 60 || rw_fail "signing in did not reach the orders frame"
rw_capture orders
grep -q "refused" "$RW_WORK/program.log" && rw_fail "the page's own calls were refused"
echo "signed in by keystrokes; pages shown: $(rw_page_addresses | tr '\n' ' ')"
