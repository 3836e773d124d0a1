#!/usr/bin/env bash
# Starts the standalone program on a private virtual X server and checks that it
# comes up and goes down as a user would see it:
#   - its main window (title WINDOW_TITLE) appears and the program is still
#     running a few seconds later, with no audio device it could open;
#   - SIGTERM ends it promptly, by the signal or with exit status 0 (never a
#     crash, an abort or a hang);
#   - it runs with HOME and the XDG folders in a temporary folder, so the real
#     user's settings are neither read nor written;
#   - a screenshot of the screen shows the plug-in's own editor in the window:
#     the canvas background where the editor puts it, the DRIVE knob's cyan arc
#     and the CEILING knob's red one at their places (canvas units, zoom 1 on
#     this screen).
#
#   standalone-smoke.sh PROGRAM WINDOW_TITLE
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM WINDOW_TITLE" >&2; exit 2; }
program=$1
title=$2
[ -x "$program" ] || { echo "FAIL: $program is not an executable" >&2; exit 1; }
for tool in Xvfb xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (xvfb, x11-utils, imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/app.log" ]; then echo "--- program output:" >&2; tail -n 40 "$work/app.log" >&2; fi
  exit 1
}

# A settings file of the real user, to prove afterwards that it was left alone.
real_settings="${HOME:-/root}/.config/$title.settings"
real_before=$( [ -f "$real_settings" ] && cksum <"$real_settings" || echo absent)

# X server on the first free display; it writes the number once it accepts clients.
# No TCP, and access control off because only this script's children connect.
Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1600x1000x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not report a display"
display=":$(tr -d '[:space:]' <"$work/display")"

home="$work/home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$work/runtime"
chmod 700 "$work/runtime"

env -u JACK_DEFAULT_SERVER \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
    DISPLAY="$display" JACK_NO_START_SERVER=1 \
    "$program" >"$work/app.log" 2>&1 &
app_pid=$!

# The window is up once the X server lists a window with the title.
window_up=0
for _ in $(seq 150); do
  kill -0 "$app_pid" 2>/dev/null || break
  if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -Fq "\"$title\""; then
    window_up=1; break
  fi
  sleep 0.1
done
if [ "$window_up" -ne 1 ]; then
  if ! kill -0 "$app_pid" 2>/dev/null; then
    status=0; wait "$app_pid" || status=$?; app_pid=""
    fail "the program ended (status $status) before its window appeared"
  fi
  fail "no window titled \"$title\" within 15 s"
fi

# Still alive a few seconds later: no deferred crash once audio setup found nothing to open.
sleep 3
if ! kill -0 "$app_pid" 2>/dev/null; then
  status=0; wait "$app_pid" || status=$?; app_pid=""
  fail "the program ended on its own (status $status) after its window appeared"
fi
DISPLAY="$display" xwininfo -root -tree | grep -Fq "\"$title\"" || fail "the window is gone while the program runs"

# The editor in the window. The window is the framework's own frame (no window
# manager here): a border of equal width left, right and below, the title and
# notification bars above. The editor fills the rest, bottom-aligned.
geometry=$(DISPLAY="$display" xwininfo -root -tree | grep -F "\"$title\"" | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -n 1)
[ -n "$geometry" ] || fail "no geometry for the window"
IFS='x+' read -r win_w win_h win_x win_y <<<"$geometry"
DISPLAY="$display" import -window root "$work/screen.png" || fail "no screenshot"
canvas_w=$(( win_w > 1280 ? 1280 : win_w ))
border=$(( (win_w - canvas_w) / 2 ))
canvas_h=$(( canvas_w * 800 / 1280 ))
cx=$(( win_x + border ))
cy=$(( win_y + win_h - border - canvas_h ))
[ "$canvas_w" -eq 1280 ] || fail "the window is $win_w pixels wide; this screen should show the editor at zoom 1"

# Pixels of a canvas rectangle (x y w h) as lines "r g b" (0..255).
pixels() {
  convert "$work/screen.png" -crop "$3x$4+$((cx + $1))+$((cy + $2))" +repage -depth 8 txt:- |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
# Background: the strip between the knob bar and the loudness panel, dark blue-black.
read -r dark total < <(pixels 958 300 8 200 | awk '$1 <= 40 && $2 <= 40 && $3 <= 48 && $3 >= $1 { d++ } END { print d + 0, NR }')
[ "$total" -gt 0 ] && [ "$dark" -eq "$total" ] || fail "the canvas background is not where the editor puts it ($dark of $total pixels)"
# Knob arcs: cyan in the DRIVE knob (40, 536, 96, 58), none of it in CEILING's, red there.
cyan_in() { pixels "$@" | awk '$1 < 120 && $2 > 170 && $3 > 200 { n++ } END { print n + 0 }'; }
red_in() { pixels "$@" | awk '$1 > 200 && $2 < 110 && $3 > 50 && $3 < 170 { n++ } END { print n + 0 }'; }
drive_cyan=$(cyan_in 40 536 96 58)
ceiling_cyan=$(cyan_in 158 536 96 58)
ceiling_red=$(red_in 158 536 96 58)
[ "$drive_cyan" -ge 20 ] || fail "no cyan DRIVE arc at the DRIVE knob ($drive_cyan pixels)"
[ "$ceiling_cyan" -lt 5 ] && [ "$ceiling_red" -ge 20 ] || fail "the CEILING knob is not red ($ceiling_red red, $ceiling_cyan cyan pixels)"
echo "standalone-smoke: editor canvas at +$cx+$cy; DRIVE arc $drive_cyan cyan pixels, CEILING arc $ceiling_red red pixels"

kill -TERM "$app_pid"
ended=0
for _ in $(seq 100); do
  if ! kill -0 "$app_pid" 2>/dev/null; then ended=1; break; fi
  sleep 0.1
done
[ "$ended" -eq 1 ] || fail "the program did not end within 10 s of SIGTERM"
status=0; wait "$app_pid" || status=$?; app_pid=""
# 143 = ended by SIGTERM itself (128 + 15); anything else means a crash or an error exit.
if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
  fail "exit status $status after SIGTERM"
fi

real_after=$( [ -f "$real_settings" ] && cksum <"$real_settings" || echo absent)
[ "$real_before" = "$real_after" ] || fail "the real user's $real_settings changed"

echo "standalone-smoke: window \"$title\" shown on $display, ended by SIGTERM with status $status"
echo "standalone-smoke: files written under the temporary home:"
(cd "$home" && find . -type f | sed 's/^/  /')
