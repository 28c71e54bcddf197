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

# The keyrings (collections) on the bus, as gdbus quotes them, one a line.
keyring_paths() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service Collections |
    grep -o "'/org/freedesktop/secrets/collection/[^']*'" | grep -v "/session'" || true
}

# Whether every keyring reports itself unlocked.
keyrings_unlocked() {
  local path
  for path in $(keyring_paths); do
    gdbus call --session --dest org.freedesktop.secrets --object-path "${path//\'/}" \
      --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked |
      grep -q "false" || return 1
  done
}

# Waits until no prompt window is left and every keyring reports itself
# unlocked.
wait_for_keyring_at_rest() {
  local deadline=$((SECONDS + 60))
  until [ -z "$(prompt_windows)" ] && keyrings_unlocked; do
    [ $SECONDS -lt $deadline ] ||
      rw_fail "the previous prompt had not ended after 60 s (prompt windows: $(prompt_windows | wc -l))"
    sleep 0.2
  done
}

# A prompt answered a moment ago may still be on its way: the keyring
# unlocks (or stores) only after its window has taken the answer. Locking
# before that would let the late unlock undo the lock, and the next start
# would find the keyring open. So the lock waits until no prompt window is
# left and every keyring reports itself unlocked.
lock_keyrings() {
  local paths
  wait_for_keyring_at_rest
  paths=$(keyring_paths | paste -sd, -)
  [ -n "$paths" ] || rw_fail "no keyring to lock"
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock "[$paths]" >/dev/null
  keyrings_unlocked && rw_fail "the keyring still reports itself unlocked after the lock"
  return 0
}

stored_session() { secret-tool lookup service zelvora.gui account session 2>/dev/null || true; }

# 1. No keyring yet. On a busy machine gnome-keyring itself now and then
# loses the first keyring it is asked to make: it takes the password from
# its prompt, then reports the prompt dismissed and makes no keyring (seen
# with secret-tool alone, a lookup and then a store, in about 1 run of 50).
# The program then does what it must: the session in memory, the failure
# logged. Only that case, no keyring at all after a prompt that stayed open
# until it was answered, is tried again, as the person would: a new start and
# a new sign-in, which asks again.
for try in 1 2 3; do
  rw_start_program
  rw_type_sign_in
  wait_for_prompt
  import -window root "$RW_ARTEFACTS/window-keyring-new.png"
  answer_late "$KEYRING_PASSWORD" key:Tab "$KEYRING_PASSWORD" key:Return
  rw_wait_page / 60 || rw_fail "signing in did not reach the orders frame"
  [[ $(stored_session) == *'"refresh_token"'* ]] && break
  if [ $try = 3 ] || [ -n "$(keyring_paths)" ] ||
    ! grep -q "Nie udało się zapisać sesji w keychainie: Secret Service: the keyring's prompt was dismissed" "$RW_WORK/program.log"; then
    rw_fail "the session was not kept in the new keyring"
  fi
  echo "1: gnome-keyring made no keyring from the answered prompt (try $try); a new start signs in again"
  rw_stop_program
  wait_for_keyring_at_rest
done
grep -q "Nie udało się zapisać sesji" "$RW_WORK/program.log" && rw_fail "the session's store was reported failed"
rw_stop_program
echo "1: the first keyring's prompt, answered after ${ANSWER_AFTER} s, kept the session"

# 2. The keyring locked: the start asks to unlock it, the page comes up
# meanwhile and waits; answered late, the session is restored. Only a main
# loop left free by the session's read finishes loading the page (the load
# is started just before the read), so the page's finished load, seen while
# the prompt is still open, shows that the read does not hold the window.
lock_keyrings
rw_start_program
wait_for_prompt
# The prompt stays open until the test answers it, so the wait may be long.
rw_wait_log "page loaded: zv://localhost/" 60 ||
  rw_fail "the page did not come up while the keyring's prompt was open"
[ -n "$(prompt_windows)" ] || rw_fail "the keyring's prompt closed before the page came up"
[ -z "$(rw_page_routes)" ] || rw_fail "the router chose a screen before the session was read: $(rw_page_routes | head -n1)"
import -window root "$RW_ARTEFACTS/window-keyring-unlock.png"
answer_late "$KEYRING_PASSWORD" key:Return
rw_wait_page / 60 ||
  rw_fail "the unlocked session did not reach the orders frame (routes: $(rw_page_routes | tr '\n' ' '))"
[ "$(rw_page_routes | head -n1)" = / ] ||
  rw_fail "the router's first screen was $(rw_page_routes | head -n1), not the orders of the stored session"
rw_stop_program
echo "2: the locked keyring's prompt, answered after ${ANSWER_AFTER} s, restored the session"

# 3. The person cancels: no stored session can be read, and a new one cannot
# be stored, but signing in works for this run.
lock_keyrings
rw_start_program
wait_for_prompt
cancel_prompt
rw_type_sign_in
[ "$(rw_page_routes | head -n1)" = /login ] ||
  rw_fail "with the unlock cancelled the router's first screen was $(rw_page_routes | head -n1), not the login screen"
wait_for_prompt
cancel_prompt
rw_wait_page / 60 || rw_fail "signing in with the keyring's prompt cancelled did not reach the orders frame"
rw_wait_log "Nie udało się zapisać sesji w keychainie: " 30 || rw_fail "the failed store was not logged"
echo "3: cancelled prompts: the login screen, then a session in memory only"
