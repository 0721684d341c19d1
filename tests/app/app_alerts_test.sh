#!/usr/bin/env bash
# Whole program against the test server: alerts sent on the WebSocket alert stream reach the
# page (its table fills), so does the server's recent news, and after the window is closed the
# alert cache file holds the alerts.
#   app_alerts_test.sh PROGRAM X11_TOOL PEER
set -uo pipefail
source "$(dirname "$0")/window_checks.sh"
begin_test "$@"

start_peer "$peer" || fail "the test server did not start"

# No history from the server: every row the page shows must have come as a live alert.
control POST /control/route '{"method":"GET","path":"/api/alerts/recent","body":"[]"}' >/dev/null || fail "control"
control POST /control/stream/alerts/queue \
  '[{"kind":"text","text":"{\"type\":\"Status\",\"data\":{\"connected\":true}}"},{"kind":"sample"},{"kind":"sample"},{"kind":"sample"}]' \
  >/dev/null || fail "control"

config="$work/config/corvane/tickwatch-gui/config"
mkdir -p "$config"
printf '{"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:%s"}' "$http_port" \
  > "$config/settings.json"
XDG_CONFIG_HOME="$work/config" NO_COLOR=1 "$program" > "$work/out" 2>&1 &
app_pid=$!

window=$(monitor_window) || fail "no window"

# The table (right of the sidebar, under its head) is one plain colour until rows are drawn.
wait_for_drawing "$window" 160 120 900 300 8 60 || fail "no alert rows were drawn"
grep -q 'Connected via WebSocket' "$work/out" || fail "no 'Connected via WebSocket' line"

# The server's recent news reaches the news pane through the same bridge.
wait_for_drawing "$window" 410 630 700 60 8 30 || fail "the news list was never drawn"

close_program
grep -q 'Alert cache writer: final flush on shutdown' "$work/out" || fail "no final flush line"
[ -f "$config/alert_cache.json" ] || fail "no alert cache file"
count=$(grep -o '"alert_type_code"' "$config/alert_cache.json" | wc -l)
[ "$count" = 3 ] || fail "the cache holds $count alerts, not 3"
echo "ok"
