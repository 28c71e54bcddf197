#!/usr/bin/env bash
# The real program signed in by keystrokes: the login screen takes the e-mail
# address and the password typed into the window, Enter signs in, and the
# orders frame (header, navigation, sync indicator) is captured as
# window-orders.png, rendered by WebKitGTK with the page's own fonts, drawn
# without compositing as on any machine whose OpenGL runs on the processor.
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup
rw_start_program
rw_sign_in
rw_capture orders
grep -q "refused" "$RW_WORK/program.log" && rw_fail "the page's own calls were refused"
# Xvfb's OpenGL runs on the processor: there the web view draws without
# compositing, which costs a fraction of it.
grep -q "the web view draws without compositing" "$RW_WORK/program.log" ||
  rw_fail "with OpenGL on the processor the web view still composited ($(grep -o 'OpenGL renderer: .*' "$RW_WORK/program.log" || echo 'no renderer logged'))"
echo "signed in by keystrokes; pages shown: $(rw_page_addresses | tr '\n' ' ')"
