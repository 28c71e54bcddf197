#!/usr/bin/env bash
# The real program in the dark scheme: WebKitGTK draws an unticked native
# check box white whatever the page's scheme, so the page draws its own in the
# dark scheme. Signed in by keystrokes with the theme "dark", the orders screen
# is captured as window-dark-orders.png and its check boxes are looked at
# pixel by pixel; then the program starts again with the theme "system" on a
# dark desktop (window-dark-system-orders.png), and the settings screen with
# its licence boxes and drop-down lists is captured (window-dark-settings.png).
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup
# The window's picture is read from the X window, which WebKit's GL
# compositing would leave behind; the controls are drawn the same way.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# The desktop's colour scheme as a file GSettings reads (no preference yet).
export GSETTINGS_BACKEND=keyfile
KEYFILE=$XDG_CONFIG_HOME/glib-2.0/settings/keyfile
mkdir -p "$(dirname "$KEYFILE")" "$XDG_DATA_HOME/zelvora.gui"
SETTINGS=$XDG_DATA_HOME/zelvora.gui/settings.json

# Below the header, a check box drawn light is a block of light pixels at
# least 8 by 8; nothing else on a dark screen is (letters are thinner). With
# "boxes", the column of row boxes on the left must show pixels lighter than
# the rows (each box's edge): the boxes are there, drawn dark inside. A third
# argument ends the search at that column (the switches' white knobs on the
# right of the settings are meant to be white).
check_dark_boxes() {  # picture-name [boxes|-] [last-column]
  local picture="$RW_ARTEFACTS/window-$1.png" verdict blocks edges
  convert "$picture" -depth 8 rgb:"$RW_WORK/dark.rgb"
  verdict=$(python3 - "$RW_WORK/dark.rgb" $(identify -format '%w %h' "$picture") "${3:-0}" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
w, h = int(sys.argv[2]), int(sys.argv[3])
last = int(sys.argv[4]) or w
def table(lowest):  # summed-area table of pixels whose every channel >= lowest
    t = [[0] * (w + 1) for _ in range(h + 1)]
    for y in range(h):
        row, above, run, base = t[y + 1], t[y], 0, y * w * 3
        for x in range(w):
            run += 1 if min(data[base + 3 * x], data[base + 3 * x + 1], data[base + 3 * x + 2]) >= lowest else 0
            row[x + 1] = above[x + 1] + run
    return t
light, edge = table(200), table(60)
def count(t, x0, y0, x1, y1):
    return t[y1][x1] - t[y0][x1] - t[y1][x0] + t[y0][x0]
blocks = set()
for y in range(80, h - 8):
    for x in range(0, min(w, last) - 8):
        if count(light, x, y, x + 8, y + 8) == 64:
            blocks.add((x // 16 * 16, y // 16 * 16))
print(len(blocks), count(edge, 0, 150, min(w, 80), h), sorted(blocks)[:12])
PY
)
  echo "$1: light blocks, edge pixels in the box column, first blocks: $verdict"
  read -r blocks edges _ <<<"$verdict"
  if [ "${2:-}" = boxes ] && [ "$edges" -le 200 ]; then rw_fail "$1: no check boxes in the left column ($verdict)"; fi
  [ "$blocks" -eq 0 ] || rw_fail "$1: light native controls in the dark scheme ($verdict)"
}

# The theme "dark" on a desktop without a preference.
printf '{"locale":"pl","theme":"dark"}' >"$SETTINGS"
rw_start_program
rw_sign_in
rw_capture dark-orders
check_dark_boxes dark-orders boxes
rw_stop_program

# The theme "system" on a dark desktop; the session comes back by itself. One
# licence of two is chosen, so the settings show unticked boxes.
printf '[org/gnome/desktop/interface]\ncolor-scheme=%s\n' "'prefer-dark'" >"$KEYFILE"
printf '{"locale":"pl","theme":"system","selectedLicenses":["101"]}' >"$SETTINGS"
rw_start_program
rw_wait_log "desktop colour scheme: dark" 60 || rw_fail "the desktop's dark scheme was not read"
rw_wait_page / 90 || rw_fail "the session did not bring back the orders screen"
rw_capture dark-system-orders
check_dark_boxes dark-system-orders boxes

# The settings screen (its link in the header), scrolled down to the licences,
# the language drop-down and the theme.
rw_click 351 31
rw_wait_page /settings 60 || rw_fail "the settings screen was not shown"
rw_key End
rw_capture dark-settings
check_dark_boxes dark-settings - 600
echo "the dark screens' check boxes are drawn dark"
