#!/usr/bin/env bash
# The desktop keyring asks the person itself: a password for the first
# keyring when the program first stores the session, and the keyring's
# password when it is locked (a desktop that signs its user in by itself
# leaves it locked). Each prompt here is answered as a person would, after
# it has been open longer than a keyring call may take without one (10 s):
#   1. no keyring yet: signing in shows "Choose password for new keyring";
#      answered late, the session is kept in the new keyring;
#   2. the keyring locked: the next start asks to unlock it while the page is
#      already up; answered late, the program comes back signed in;
#   3. the prompts cancelled: the start shows the login screen, and a sign-in
#      whose session cannot be stored works for this run (session in memory,
#      the failure logged).
set -euo pipefail
RW_KEYRING=none
source "$(dirname "$0")/real_window.sh"
rw_setup

# How long the person takes: past the 10 s after which a keyring call that
# shows no prompt is given up.
ANSWER_AFTER=12
KEYRING_PASSWORD=zv-prompt-keyring

# The keyring's prompt windows on screen (gcr's prompter), one id a line.
prompt_windows() { xdotool search --onlyvisible --class gcr-prompter 2>/dev/null || true; }

# Waits for the keyring's prompt.
wait_for_prompt() {
  local _
  for _ in $(seq 1 300); do
    [ -n "$(prompt_windows)" ] && return 0
    sleep 0.2
  done
  rw_fail "the keyring's prompt was not shown"
}

# answer_late KEY-OR-TEXT...: the person takes ANSWER_AFTER seconds to read
# and type (the prompt must stay on screen all that time), then types into
# it: words starting with "key:" are keys, the rest text.
answer_late() {
  local opened=$SECONDS
  until [ $((SECONDS - opened)) -ge $ANSWER_AFTER ]; do
    [ -n "$(prompt_windows)" ] ||
      rw_fail "the keyring's prompt went away after $((SECONDS - opened)) s, before the person answered"
    sleep 0.5
  done
  xdotool windowfocus "$(prompt_windows | tail -n1)" 2>/dev/null || true
  local word
  for word in "$@"; do
    if [[ $word == key:* ]]; then xdotool key --clearmodifiers "${word#key:}"; else xdotool type --delay 25 -- "$word"; fi
  done
}

# The person closes the prompt with Escape. Keys that come before the
# prompt is ready for them are lost, as a person's would be: Escape again
# until no prompt is left.
cancel_prompt() {
  local id _
  for _ in $(seq 1 60); do
    id=$(prompt_windows | tail -n1)
    [ -n "$id" ] || return 0
    xdotool windowfocus "$id" 2>/dev/null || true
    xdotool key --clearmodifiers Escape
    sleep 0.5
  done
  rw_fail "the keyring's prompt did not close on Escape"
}

lock_keyrings() {
  local paths
  paths=$(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service Collections |
    grep -o "'/org/freedesktop/secrets/collection/[^']*'" | grep -v "/session'" | paste -sd, -)
  [ -n "$paths" ] || rw_fail "no keyring to lock"
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock "[$paths]" >/dev/null
}

stored_session() { secret-tool lookup service zelvora.gui account session 2>/dev/null || true; }

# 1. No keyring yet.
rw_start_program
rw_type_sign_in
wait_for_prompt
import -window root "$RW_ARTEFACTS/window-keyring-new.png"
answer_late "$KEYRING_PASSWORD" key:Tab "$KEYRING_PASSWORD" key:Return
rw_wait_page / 60 || rw_fail "signing in did not reach the orders frame"
[[ $(stored_session) == *'"refresh_token"'* ]] || rw_fail "the session was not kept in the new keyring"
grep -q "Nie udało się zapisać sesji" "$RW_WORK/program.log" && rw_fail "the session's store was reported failed"
rw_stop_program
echo "1: the first keyring's prompt, answered after ${ANSWER_AFTER} s, kept the session"

# 2. The keyring locked: the start asks to unlock it, the page comes up
# meanwhile and waits; answered late, the session is restored.
lock_keyrings
rw_start_program
wait_for_prompt
rw_wait_log "page address: zv://localhost/" $ANSWER_AFTER ||
  rw_fail "the page did not come up while the keyring's prompt was open"
import -window root "$RW_ARTEFACTS/window-keyring-unlock.png"
answer_late "$KEYRING_PASSWORD" key:Return
rw_wait_page / 60 || rw_fail "the unlocked session did not reach the orders frame"
if rw_page_addresses | grep -q "/login"; then rw_fail "the login screen was shown although the session was stored"; fi
rw_stop_program
echo "2: the locked keyring's prompt, answered after ${ANSWER_AFTER} s, restored the session"

# 3. The person cancels: no stored session can be read, and a new one cannot
# be stored, but signing in works for this run.
lock_keyrings
rw_start_program
wait_for_prompt
cancel_prompt
rw_type_sign_in
wait_for_prompt
cancel_prompt
rw_wait_page / 60 || rw_fail "signing in with the keyring's prompt cancelled did not reach the orders frame"
rw_wait_log "Nie udało się zapisać sesji w keychainie: " 30 || rw_fail "the failed store was not logged"
echo "3: cancelled prompts: the login screen, then a session in memory only"
