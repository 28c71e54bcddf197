# A private display and home for tests that run the real program, sourced by
# their scripts (bash).

# use_work_folder PREFIX
# WORK: a fresh folder under /tmp; PIDS: the processes the test starts. When
# the script exits, every one of them is ended (SIGTERM, then SIGKILL) and
# the folder removed.
use_work_folder() {
  WORK=$(mktemp -d "/tmp/$1-XXXXXX")
  PIDS=()
  trap end_work_folder EXIT
}
end_work_folder() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  # Up to 5 s to end on SIGTERM, then SIGKILL.
  local _ alive
  for _ in $(seq 1 50); do
    alive=0
    for p in "${PIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}

# start_private_display WORK-DIR PIDS-ARRAY-NAME
# Xvfb on a display number it picks itself, so tests running at the same time
# never share one; its pid joins the named array (the caller's clean-up ends
# it). Exports DISPLAY; fails when Xvfb does not come up within 10 s.
start_private_display() {
  local -n display_pids=$2
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  display_pids+=($!)
  local _
  for _ in $(seq 1 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || return 1
  export DISPLAY=":$(head -n1 "$1/display")"
}

# use_private_home HOME-DIR RUNTIME-DIR
# HOME and the XDG folders of a user of our own: the test never reads or
# changes the settings, data or keyring of the machine's user.
use_private_home() {
  export HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share XDG_CACHE_HOME=$1/.cache
  export XDG_RUNTIME_DIR=$2
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
