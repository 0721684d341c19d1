#!/usr/bin/env bash
# Stop signals end the program as closing its window does. For SIGTERM (a logout, `kill`),
# SIGHUP (the starting terminal closed) and SIGINT (Ctrl+C), each sent right after alerts
# arrived (well inside the cache writer's 5 s delay): exit code 0, the final-flush line, and a
# cache file holding those alerts. Started with SIGINT ignored, as a background job is, the
# program keeps ignoring it.
#   app_stop_signals_test.sh PROGRAM X11_TOOL PEER
set -uo pipefail
source "$(dirname "$0")/window_checks.sh"
begin_test "$@"

start_peer "$peer" || fail "the test server did not start"
# No history from the server: every alert in the cache must have come on the stream.
control POST /control/route '{"method":"GET","path":"/api/alerts/recent","body":"[]"}' >/dev/null || fail "control"

config="$work/config/corvane/tickwatch-gui/config"
mkdir -p "$config"
printf '{"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:%s"}' "$http_port" \
  > "$config/settings.json"

# Starts the program with SIGINT as env's option sets it (bash starts background jobs with it
# ignored) and waits for its alert stream.
#   start_program ENV_SIGINT_OPTION
start_program() {
  rm -f "$config/alert_cache.json"
  XDG_CONFIG_HOME="$work/config" NO_COLOR=1 env "$1" "$program" > "$work/out" 2>&1 &
  app_pid=$!
  window=$(monitor_window) || fail "no window"
  for _ in $(seq 1 300); do grep -q 'Connected via WebSocket' "$work/out" && break; sleep 0.1; done
  grep -q 'Connected via WebSocket' "$work/out" || fail "no 'Connected via WebSocket' line"
}

# Sends three alerts and waits until the page shows them.
send_alerts() {
  control POST /control/stream/alerts/queue '[{"kind":"sample"},{"kind":"sample"},{"kind":"sample"}]' >/dev/null \
    || fail "control"
  sent_at=$(date +%s%N)
  # The table (right of the sidebar, under its head) is one plain colour until rows are drawn.
  wait_for_drawing "$window" 160 120 900 300 8 30 || fail "no alert rows were drawn"
}

# Sends SIGNAL and checks the shutdown sequence ran to its end. A cache file written before the
# signal (had the page been slow to draw) is removed first: only a write after it can count.
#   stop_with SIGNAL
stop_with() {
  rm -f "$config/alert_cache.json"
  kill -s "$1" "$app_pid"
  echo "SIG$1 sent $(( ($(date +%s%N) - sent_at) / 1000000 )) ms after the alerts"
  wait_for_exit
  [ "$exit_status" = 0 ] || fail "SIG$1: exit code $exit_status"
  grep -q 'Alert cache writer: final flush on shutdown' "$work/out" || fail "SIG$1: no final flush line"
  [ -f "$config/alert_cache.json" ] || fail "SIG$1: no alert cache file"
  local count
  count=$(grep -o '"alert_type_code"' "$config/alert_cache.json" | wc -l)
  [ "$count" = 3 ] || fail "SIG$1: the cache holds $count alerts, not 3"
}

# Ignored at start: SIGINT changes nothing, SIGTERM still ends the program cleanly.
start_program --ignore-signal=INT
kill -s INT "$app_pid"
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "SIGINT, ignored at start, ended the program"
grep -q 'Consumer shutting down' "$work/out" && fail "SIGINT, ignored at start, began the shutdown"
send_alerts
stop_with TERM

for signal in HUP INT; do
  start_program --default-signal=INT
  send_alerts
  stop_with "$signal"
done
echo "ok"
