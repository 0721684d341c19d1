#!/usr/bin/env bash
# Whole program on a desktop without a keyring (the session bus leads nowhere): the API key in
# the settings file survives a settings save from the page (a filter click) and is still sent to
# the server after a restart. The file stays readable by its user only.
#   app_no_keyring_test.sh PROGRAM X11_TOOL PEER
set -uo pipefail
source "$(dirname "$0")/window_checks.sh"
begin_test "$@"

# The server takes only this key: without it every stream and request is refused.
start_peer "$peer" -api-key typed-key || fail "the test server did not start"

config="$work/config/corvane/tickwatch-gui/config"
settings="$config/settings.json"
mkdir -p "$config"
printf '{"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:%s","api_key":"typed-key"}' \
  "$http_port" > "$settings"

# Starts the program without a keyring and waits for its window; output goes to $work/out.
start_program() {
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tickwatch-test-bus XDG_CONFIG_HOME="$work/config" NO_COLOR=1 \
    "$program" > "$work/out" 2>&1 &
  app_pid=$!
  window=$(monitor_window) || fail "no window"
}

# Waits up to SECONDS for a line of the program's output that holds TEXT.
wait_for_line() {  # TEXT SECONDS
  for _ in $(seq 1 $(( $2 * 10 ))); do grep -qF "$1" "$work/out" && return 0; sleep 0.1; done
  return 1
}

start_program
wait_for_line 'Keyring refused the API key' 30 || fail "no warning about the refused key"
wait_for_line 'Connected via WebSocket' 30 || fail "the first run did not connect with the key"
wait_for_line 'get_settings called' 30 || fail "the page never read the settings"
# The filter button of tier C (the sidebar, left of the table): the page saves the settings.
saves=$(grep -c 'Settings saved to' "$work/out")
for _ in $(seq 1 50); do
  xdotool mousemove --window "$window" 68 150 click 1
  for _ in $(seq 1 10); do
    [ "$(grep -c 'Settings saved to' "$work/out")" -gt "$saves" ] && break 2
    sleep 0.1
  done
done
[ "$(grep -c 'Settings saved to' "$work/out")" -gt "$saves" ] || fail "the filter click saved nothing"
grep -q '"show_tier_c": false' "$settings" || fail "the save did not hold the filter"
grep -q '"api_key": "typed-key"' "$settings" || fail "the save dropped the key: $(cat "$settings")"
[ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file has mode $(stat -c %a "$settings")"
if grep -q 'typed-key' "$work/out"; then fail "the key reached the log"; fi
close_program

# Restart: the server sees the key again, on the streams and on HTTP requests.
control DELETE /control/log >/dev/null || fail "control"
start_program
wait_for_line 'Connected via WebSocket' 30 || fail "the restart did not connect with the key"
wait_for_line 'Fetched ' 30 || fail "the restart's requests were refused"
log=$(control GET /control/log) || fail "control"
grep -q '"event":"handshake"[^}]*"api_key":"typed-key"' <<<"$log" || fail "no stream handshake with the key"
grep -q '"event":"request"[^}]*"api_key":"typed-key"' <<<"$log" || fail "no request with the key"
close_program
echo "ok"
