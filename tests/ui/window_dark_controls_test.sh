#!/usr/bin/env bash
# The real program in the dark theme: WebKitGTK draws the page's native
# controls (check boxes, drop-down lists) in the scheme the page declares, so
# on the dark orders screen no check box may show as a light square. Signed
# in by keystrokes, the orders screen is captured as window-dark-orders.png
# and its check boxes are looked at pixel by pixel.
set -euo pipefail
source "$(dirname "$0")/real_window.sh"
rw_setup
# The window's picture is read from the X window, which WebKit's GL
# compositing would leave behind; the native controls are drawn the same way.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$XDG_DATA_HOME/zelvora.gui"
printf '{"locale":"pl","theme":"dark"}' >"$XDG_DATA_HOME/zelvora.gui/settings.json"
rw_start_program
rw_sign_in
rw_capture dark-orders

# Below the header, a check box drawn light is a block of light pixels at
# least 8 by 8; nothing else on the dark screen is (letters are thinner).
# Each box has an edge lighter than the row, so the column of row boxes on the
# left must still show such pixels: the boxes are there, drawn dark inside.
convert "$RW_ARTEFACTS/window-dark-orders.png" -depth 8 rgb:"$RW_WORK/dark.rgb"
read -r width height < <(identify -format '%w %h\n' "$RW_ARTEFACTS/window-dark-orders.png")
verdict=$(python3 - "$RW_WORK/dark.rgb" "$width" "$height" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
w, h = int(sys.argv[2]), int(sys.argv[3])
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
    for x in range(0, w - 8):
        if count(light, x, y, x + 8, y + 8) == 64:
            blocks.add((x // 16 * 16, y // 16 * 16))
edges = count(edge, 0, 150, min(w, 80), h)
print(len(blocks), edges, sorted(blocks)[:12])
PY
)
echo "light blocks, light pixels in the box column, first blocks: $verdict"
read -r blocks edges _ <<<"$verdict"
[ "$edges" -gt 200 ] || rw_fail "no check boxes found in the left column of the dark orders screen ($verdict)"
[ "$blocks" -eq 0 ] || rw_fail "light native controls on the dark orders screen ($verdict)"
echo "the dark orders screen's check boxes are drawn dark"
