#!/usr/bin/env bash
# What an idle window costs: the real program (zelvora-gui) on a private
# display (Xvfb, software OpenGL only) against the stand-in order service,
# signed in by keystrokes, measured on the login screen, the orders screen,
# the settings screen and minimised, then on the orders screen with the
# newest orders still waiting for their archive (their spinners turning; a
# second stand-in service started with --preparing, a fresh home); then the
# same pages idle in Debian's chromium on the same display, served by the
# loopback test host.
#
# CPU is the CPU time of the measured processes per wall second (100 % = one
# core), the median of several windows, so other work on the machine barely
# moves it, for the program's UI process, its web processes and together
# (for chromium: the browser process, its children, together); memory is the
# proportional set size (PSS, shared pages split between the processes that
# map them), the resident set (RSS) and what they hold together (distinct
# physical pages resident in any of them, from resident_union.py; summed RSS
# counts every shared library page once per process, summed PSS slightly less
# than the pages held), read at the end of the measurement. Every frame of
# an animation is a full rendering update of the web view (about 4 ms of
# processor here whatever its size), so the figures follow the frames drawn
# a second: the arc's 4, the spinners' 8 (in the program drawn in the same
# updates as the arc's). From two pictures 1.5 s apart
# it also checks that the sync indicator's arc and the spinners, where shown,
# still move, and prints the boxes around what changed (the arc in the
# header, one box per spinner below it).
#
# A measurement, not a test: built beside the program, never run by CTest.
#   build/zv_idle_bench [seconds-per-screen] [windows]
# (defaults 20 and 4: four 5-second windows per screen); ZV_BENCH_CHROMIUM=0
# leaves chromium out, ZV_BENCH_SETTLE (5) is the wait before each,
# ZV_BENCH_PREPARING (3) how many orders wait for their archive. Pictures go
# to $ZV_UI_ARTEFACTS (default ./idle-bench), named idle-*.png. For two
# processors: taskset -c 0,1 build/zv_idle_bench.
# Inputs (the generated build/zv_idle_bench sets them): ZV_GUI,
# ZV_FAKE_SERVICE, ZV_LOOPBACK_HOST, ZV_CHROMIUM.
set -euo pipefail

SECONDS_PER_SCREEN=${1:-20}
WINDOWS=${2:-4}
SETTLE=${ZV_BENCH_SETTLE:-5}
PREPARING=${ZV_BENCH_PREPARING:-3}
export ZV_UI_ARTEFACTS=${ZV_UI_ARTEFACTS:-$PWD/idle-bench}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../tests/ui/real_window.sh"
CHROMIUM=${ZV_CHROMIUM:-/usr/bin/chromium}
HOST=${ZV_LOOPBACK_HOST:?ZV_LOOPBACK_HOST not set}
TICK=$(getconf CLK_TCK)

# ---- processes -----------------------------------------------------------------

# The process and all its descendants, one pid a line.
tree_of() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      keep[root] = 1; print root
      do {
        added = 0
        for (i in pids) { p = pids[i]; if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; added = 1 } }
      } while (added)
    }'
}

# utime + stime of a process in clock ticks (0 once it is gone).
ticks_of() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }' || echo 0; }
name_of() { cat "/proc/$1/comm" 2>/dev/null || echo gone; }
pss_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Distinct resident pages of the given processes together, in KiB ("?" if
# they cannot be read, e.g. not run as root).
together_kib() { python3 "$here/resident_union.py" "$@" 2>/dev/null || echo "?"; }
mib() { [ "$1" = "?" ] && echo "?" || echo $(($1 / 1024)); }

declare -A CPU OWN REST PSS RSS UNION DETAIL

# measure KEY ROOT-PID: CPU share per process, of the root process itself
# (the program's UI process, chromium's browser process), of its descendants
# (web, GPU, network processes) and in all (medians over the windows); PSS,
# RSS and resident together of the whole tree at the end.
measure() {
  local key=$1 root=$2 w p
  local -a pids
  mapfile -t pids < <(tree_of "$root")
  local span_ms=$((SECONDS_PER_SCREEN * 1000 / WINDOWS))
  declare -A samples=()
  local totals="" owns="" rests=""
  for ((w = 0; w < WINDOWS; w++)); do
    declare -A before=()
    for p in "${pids[@]}"; do before[$p]=$(ticks_of "$p"); done
    local t0 t1
    t0=$(now_ns)
    sleep "$(awk -v ms="$span_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    t1=$(now_ns)
    local sum=0 own=0
    for p in "${pids[@]}"; do
      local d=$(( $(ticks_of "$p") - ${before[$p]} ))
      ((d < 0)) && d=0
      local share
      share=$(awk -v d="$d" -v hz="$TICK" -v ns=$((t1 - t0)) 'BEGIN { printf "%.2f", d / hz / (ns / 1e9) * 100 }')
      samples[$p]+="$share "
      [ "$p" = "$root" ] && own=$share
      sum=$(awk -v a="$sum" -v b="$share" 'BEGIN { printf "%.2f", a + b }')
    done
    totals+="$sum "
    owns+="$own "
    rests+=$(awk -v a="$sum" -v b="$own" 'BEGIN { printf "%.2f ", a - b }')
  done
  local pss=0 rss=0 detail=""
  for p in "${pids[@]}"; do
    local m pp rr
    m=$(tr ' ' '\n' <<<"${samples[$p]}" | grep . | median)
    pp=$(pss_kib "$p"); rr=$(rss_kib "$p")
    pss=$((pss + pp)); rss=$((rss + rr))
    detail+=$(printf '    %-16s pid %-7s cpu %6.1f %%   pss %5d MiB   rss %5d MiB' "$(name_of "$p")" "$p" "$m" $((pp / 1024)) $((rr / 1024)))$'\n'
  done
  CPU[$key]=$(tr ' ' '\n' <<<"$totals" | grep . | median)
  OWN[$key]=$(tr ' ' '\n' <<<"$owns" | grep . | median)
  REST[$key]=$(tr ' ' '\n' <<<"$rests" | grep . | median)
  PSS[$key]=$((pss / 1024))
  RSS[$key]=$((rss / 1024))
  UNION[$key]=$(mib "$(together_kib "${pids[@]}")")
  DETAIL[$key]=$detail
  printf '  %-22s cpu %6.1f %% (windows: %s)  pss %d MiB  rss %d MiB  together %s MiB\n%s' "$key" "${CPU[$key]}" \
    "$totals" "${PSS[$key]}" "${RSS[$key]}" "${UNION[$key]}" "$detail"
}

# ---- pictures --------------------------------------------------------------------

# Waits until three pictures of window $1 in a row differ in less than 0.5 %
# of their pixels (painting and fonts done).
settle_window() {
  local id=$1 prev="$RW_WORK/settle-prev.png" cur="$RW_WORK/settle.png" steady=0 changed _
  rm -f "$prev"
  for _ in $(seq 1 150); do
    import -window "$id" "$cur" 2>/dev/null || { sleep 0.3; continue; }
    changed=$(compare -metric AE "$cur" "$prev" null: 2>&1 >/dev/null | cut -d' ' -f1) || true
    if [ -f "$prev" ] && [ "${changed%.*}" -lt 4800 ] 2>/dev/null; then steady=$((steady + 1)); else steady=0; fi
    cp "$cur" "$prev"
    [ $steady -ge 2 ] && return 0
    sleep 0.3
  done
  echo "  (window $id did not settle)"
}

# regions PICTURE-A PICTURE-B: the boxes around each patch of pixels that
# differ (patches within a few pixels merged), largest first, in window
# coordinates: the arc and the countdown's dot in the header, each spinner
# below it.
regions() {
  convert "$1" "$2" -compose difference -composite -separate -evaluate-sequence max -threshold 0 \
    -morphology Dilate Square:3 -define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
    awk '/gray\(255\)|srgb\(255,255,255\)/ { print $4, $2 }' | sort -rn | head -n 8 | cut -d' ' -f2 | paste -sd' ' -
}

# motion NAME WINDOW-ID: two pictures 1.5 s apart (half a spinner's turn, and
# a tick of the arc's clock in between); prints how many pixels changed and
# where.
declare -A MOTION
motion() {
  local name=$1 id=$2 a="$ZV_UI_ARTEFACTS/idle-$1-a.png" b="$ZV_UI_ARTEFACTS/idle-$1-b.png"
  import -window "$id" "$a"
  sleep 1.5
  import -window "$id" "$b"
  local w h all where
  read -r w h < <(identify -format '%w %h\n' "$a")
  all=$(compare -metric AE "$a" "$b" null: 2>&1 >/dev/null | cut -d' ' -f1) || true
  where=$(regions "$a" "$b")
  MOTION[$name]="${all:-?} px changed in ${w}x${h} (regions: ${where:-none})"
  echo "  motion $name: ${MOTION[$name]}"
}

# ---- the real program ------------------------------------------------------------

click_until_page() {  # PATH X...: clicks the header at each x until the page is PATH
  local want=$1 x
  shift
  for x in "$@"; do
    rw_click "$x" 32
    rw_wait_page "$want" 3 && return 0
  done
  rw_fail "no header link led to $want"
}

echo "idle bench: ${SECONDS_PER_SCREEN}s a screen in $WINDOWS windows, settle ${SETTLE}s; $(nproc) processors," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
rw_setup
echo "display $DISPLAY; OpenGL: $(grep -m1 -o 'llvmpipe\|softpipe\|swrast' "$RW_WORK/xvfb.log" 2>/dev/null || echo 'software (Xvfb)')"
rw_start_program
prog=$RW_PROGRAM_PID

rw_wait_page /login 90 || rw_fail "no login screen"
id=$(rw_window)
settle_window "$id"
sleep "$SETTLE"
echo "real program, login screen:"
measure "program login" "$prog"

rw_sign_in
settle_window "$id"
sleep "$SETTLE"
echo "real program, orders screen:"
measure "program orders" "$prog"
motion program-orders "$id"

click_until_page /settings 350 330 370 310 390 410
settle_window "$id"
sleep "$SETTLE"
echo "real program, settings screen:"
measure "program settings" "$prog"
motion program-settings "$id"

click_until_page / 240 220 260 200 280
settle_window "$id"
# Minimised: a window manager unmaps an iconified window; without one on this
# display, the bench does that itself after asking as a pager would.
xdotool windowminimize "$id" 2>/dev/null || true
sleep 1
how="by the window manager"
if xwininfo -id "$id" | grep -q IsViewable; then
  xdotool windowunmap "$id"
  how="unmapped as a window manager does"
fi
sleep "$SETTLE"
echo "real program, minimised ($how):"
measure "program minimised" "$prog"
xdotool windowmap "$id"
settle_window "$id"
motion program-restored "$id"
rw_stop_program

# Orders waiting for their archive: a second stand-in service whose newest
# orders are still being packed, and a fresh home, so the program's first
# listing is that service's and the orders screen opens with its spinners.
rw_start_service "$RW_WORK/service-spinners.log" --preparing "$PREPARING"
use_private_home "$RW_WORK/home-spinners" "$XDG_RUNTIME_DIR"
rw_start_program
prog=$RW_PROGRAM_PID
rw_sign_in
id=$(rw_window)
settle_window "$id"
sleep "$SETTLE"
echo "real program, orders screen with $PREPARING orders waiting for their archive:"
measure "program spinners" "$prog"
motion program-spinners "$id"
rw_stop_program

# ---- the same pages in chromium --------------------------------------------------

# chromium_screen KEY PATH SESSION(0|1) [minimise]
chromium_screen() {
  local key=$1 path=$2 session=$3 minimise=${4:-}
  local data="$RW_WORK/host-$key" out="$RW_WORK/host-$key.out"
  mkdir -p "$data"
  local args=(--data "$data" --log "$data/host.log")
  [ "$session" = 1 ] && args+=(--session)
  [ "$key" = spinners ] && args+=(--preparing "$PREPARING")
  "$HOST" "${args[@]}" >"$out" 2>&1 &
  local host_pid=$!
  RW_PIDS+=("$host_pid")
  rw_wait_file ZV_LOOPBACK_READY "$out" 30 || rw_fail "the loopback host did not start"
  local enter
  enter=$(sed -n 's/^ZV_LOOPBACK_READY //p' "$out" | head -n1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["enter"])')
  local flags=(--user-data-dir="$RW_WORK/chromium-$key" --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --lang=pl --window-size=1200,800 --window-position=0,0)
  [ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
  "$CHROMIUM" "${flags[@]}" --app="$enter&to=$path" >"$RW_WORK/chromium-$key.log" 2>&1 &
  local browser=$!
  RW_PIDS+=("$browser")
  local cid="" _
  for _ in $(seq 1 150); do
    cid=$(xdotool search --onlyvisible --pid "$browser" 2>/dev/null | tail -n1) && [ -n "$cid" ] && break
    cid=$(xdotool search --onlyvisible --class chromium 2>/dev/null | tail -n1) && [ -n "$cid" ] && break
    sleep 0.2
  done
  [ -n "$cid" ] || rw_fail "no chromium window"
  settle_window "$cid"
  sleep "$SETTLE"
  if [ -n "$minimise" ]; then
    xdotool windowminimize "$cid" 2>/dev/null || true
    sleep 1
    xwininfo -id "$cid" | grep -q IsViewable && xdotool windowunmap "$cid"
    sleep "$SETTLE"
  fi
  echo "chromium, $key:"
  measure "chromium $key" "$browser"
  [ -z "$minimise" ] && [ "$key" != login ] && motion "chromium-$key" "$cid"
  kill "$browser" "$host_pid" 2>/dev/null || true
  wait "$browser" "$host_pid" 2>/dev/null || true
}

if [ "${ZV_BENCH_CHROMIUM:-1}" != 0 ]; then
  chromium_screen login /login 0
  chromium_screen orders / 1
  chromium_screen spinners / 1
  chromium_screen settings /settings 1
  chromium_screen minimised / 1 minimise
fi

# ---- the table --------------------------------------------------------------------

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.1f", a / b }'; }
echo
echo "| screen | program CPU (% of a core): UI process / web processes / together | chromium CPU | ratio | program PSS / RSS / together (MiB) | chromium PSS / RSS / together | PSS ratio | together ratio |"
echo "|---|---|---|---|---|---|---|---|"
declare -A LABEL=([spinners]="orders with spinners")
for s in login orders spinners settings minimised; do
  printf '| %s | %s / %s / %s | %s | %s | %s / %s / %s | %s / %s / %s | %s | %s |\n' "${LABEL[$s]:-$s}" \
    "${OWN[program $s]}" "${REST[program $s]}" "${CPU[program $s]}" \
    "${CPU[chromium $s]:--}" "$(ratio "${CPU[program $s]}" "${CPU[chromium $s]:-0}")" \
    "${PSS[program $s]}" "${RSS[program $s]}" "${UNION[program $s]}" \
    "${PSS[chromium $s]:--}" "${RSS[chromium $s]:--}" "${UNION[chromium $s]:--}" \
    "$(ratio "${PSS[program $s]}" "${PSS[chromium $s]:-0}")" "$(ratio "${UNION[program $s]}" "${UNION[chromium $s]:-0}")"
done
echo
for k in program-orders program-spinners program-settings program-restored chromium-orders chromium-spinners \
  chromium-settings; do
  [ -n "${MOTION[$k]:-}" ] && echo "motion $k: ${MOTION[$k]}"
done
echo "pictures: $ZV_UI_ARTEFACTS/idle-*.png"
