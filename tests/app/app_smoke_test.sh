#!/usr/bin/env bash
# Whole program under the test session's display: start line first, window title and size,
# the page's scripts running under the content security policy (the version badge is drawn
# only after the inline script's get_version call went through the bridge), and exit code 0
# when the window is closed the way a window manager closes it.
#   app_smoke_test.sh PROGRAM X11_TOOL
set -uo pipefail
program=$1
x11_tool=$2
if [ -z "${DISPLAY:-}" ]; then echo "no display: run inside scripts/test-session"; exit 77; fi

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" NO_COLOR=1

source "$(dirname "$0")/window_checks.sh"
window=""
fail() {
  echo "FAIL: $*"
  if [ -n "$window" ]; then diagnose "$window" "$work/out" "$work/err"; else head -40 "$work/out"; tail -20 "$work/err"; fi
  exit 1
}

"$program" >"$work/out" 2>"$work/err" &
pid=$!

window=$(monitor_window) || fail "no window titled 'corvane Monitor v...'"

title=$(xdotool getwindowname "$window")
[[ "$title" =~ ^corvane\ Monitor\ v0\.9\.283\ \([0-9a-z]+\)$ ]] || fail "title is '$title'"
geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')
[ "$geometry" = "1200x800" ] || fail "window is $geometry, not 1200x800"

first=$(head -1 "$work/out")
[[ "$first" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z\ \ INFO\ tickwatch_gui:\ Starting\ Tickwatch\ GUI\ v2\ -\ WebSocket\ mode$ ]] \
  || fail "first line is '$first'"

# The badge sits in the bottom-right corner; once its text is drawn the corner holds more
# than the plain background colour.
wait_for_drawing "$window" -160 -16 150 14 1 60 || fail "the version badge was never drawn"

"$x11_tool" close "$window" || fail "could not ask the window to close"
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 20 s after the window was closed"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "exit code $status"
echo "ok"
