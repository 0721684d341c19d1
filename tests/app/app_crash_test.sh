#!/usr/bin/env bash
# Whole program killed with SIGKILL at random moments while alerts arrive and the page saves
# its settings (float filter clicks, each an update_settings): after every kill the settings
# file and the alert cache are whole JSON of the program's own form, the next start loads both,
# and after the last start no temporary file of a killed save is left.
#   app_crash_test.sh PROGRAM X11_TOOL PEER
set -uo pipefail
program=$1
x11_tool=$2
peer=$3
if [ -z "${DISPLAY:-}" ]; then echo "no display: run inside scripts/test-session"; exit 77; fi
command -v node >/dev/null || { echo "node is needed to read the files"; exit 77; }

lives=${CRASH_TEST_LIVES:-6}
work=$(mktemp -d)
app_pid=""
peer_pid=""
trap 'kill -9 "$app_pid" 2>/dev/null; kill "$peer_pid" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/window_checks.sh"
window=""
life=0
fail() {
  echo "FAIL (life $life): $*"
  if [ -n "$window" ]; then diagnose "$window" "$work/out.$life"; else head -40 "$work/out.$life" 2>/dev/null; fi
  exit 1
}

# Alerts at 20 a second on every alert stream session.
start_peer "$peer" -demo -alert-rate 20 || fail "the test server did not start"

config="$work/config/corvane/tickwatch-gui/config"
mkdir -p "$config"
api_url="http://127.0.0.1:$http_port"
printf '{"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"%s"}' "$api_url" > "$config/settings.json"

# The float filter's four choices in the sidebar (x y max_float_filter); each click differs
# from the one before, so each is a change the page saves.
choices=("28 337 10000000" "68 337 20000000" "108 337 50000000" "27 361 0")

# Checks the two files as a kill left them. The settings file must be the program's whole
# form: all 33 keys, our server, and a float filter the clicks chose (or the initial file,
# before the first save); the cache a JSON array of at most 100 alerts.
check_files() {
  node - "$config" "$api_url" <<'JS' || fail "a file is not whole after the kill"
const fs = require('fs');
const [config, apiUrl] = process.argv.slice(2);
const settingsText = fs.readFileSync(`${config}/settings.json`, 'utf8');
const settings = JSON.parse(settingsText);
const keys = Object.keys(settings).length;
if (keys !== 33 && keys !== 4) throw new Error(`settings.json has ${keys} keys: ${settingsText.slice(0, 200)}`);
if (settings.api_url !== apiUrl) throw new Error(`settings.json api_url is ${settings.api_url}`);
if (keys === 33 && ![0, 10000000, 20000000, 50000000].includes(settings.max_float_filter)) {
  throw new Error(`settings.json max_float_filter is ${settings.max_float_filter}`);
}
if (fs.existsSync(`${config}/alert_cache.json`)) {
  const text = fs.readFileSync(`${config}/alert_cache.json`, 'utf8');
  const cache = JSON.parse(text);
  if (!Array.isArray(cache) || cache.length > 100 || cache.some((a) => typeof a.symbol !== 'string')) {
    throw new Error(`alert_cache.json is not an array of alerts: ${text.slice(0, 200)}`);
  }
  console.log(`cache ${cache.length}`);
}
JS
}

start() {
  XDG_CONFIG_HOME="$work/config" NO_COLOR=1 "$program" > "$work/out.$life" 2>&1 &
  app_pid=$!
  window=$(monitor_window) || fail "no window"
  # Rows drawn: the page has its settings, so clicks are saved from now on.
  wait_for_drawing "$window" 160 120 900 300 8 60 || fail "no alert rows were drawn"
  ! grep -q 'No saved settings found' "$work/out.$life" || fail "the settings file was not loaded"
  ! grep -q 'Corrupt alert cache\|Failed to read alert cache' "$work/out.$life" || fail "the alert cache was not loaded"
}

saves=0
cache_lives=0
for life in $(seq 1 "$lives"); do
  start
  # Click for 2 to 9 seconds (the cache is written 5 s after alerts wake its writer), then kill.
  end=$(( $(date +%s%N) / 1000000 + 2000 + RANDOM % 7000 ))
  click=0
  while [ $(( $(date +%s%N) / 1000000 )) -lt "$end" ]; do
    read -r x y _ <<< "${choices[$(( click % 4 ))]}"
    xdotool mousemove --window "$window" "$x" "$y" click 1
    click=$(( click + 1 ))
    sleep 0.0$(( RANDOM % 9 + 1 ))
  done
  kill -9 "$app_pid"
  wait "$app_pid" 2>/dev/null
  app_pid=""
  for _ in $(seq 1 100); do xdotool getwindowname "$window" >/dev/null 2>&1 || break; sleep 0.1; done
  window=""
  saved=$(grep -c 'Settings saved to' "$work/out.$life")
  saves=$(( saves + saved ))
  result=$(check_files) || { echo "$result"; exit 1; }
  [ -n "$result" ] && cache_lives=$(( cache_lives + 1 ))
  echo "life $life: $click clicks, $saved saves, ${result:-no cache yet}"
done
[ "$saves" -gt 0 ] || fail "no click was saved (have the float filter pills moved from the places in choices?)"
[ "$cache_lives" -gt 0 ] || fail "no life lasted until a cache write"

# One more start, closed the ordinary way: it loads both files and leaves only them.
life=$(( lives + 1 ))
start
grep -q 'Loaded [0-9]* cached alerts' "$work/out.$life" || fail "the alert cache was not loaded"
close_program
left=$(ls -A "$config" | tr '\n' ' ')
[ "$left" = "alert_cache.json settings.json " ] || fail "the config folder holds: $left"
check_files >/dev/null
echo "ok: $lives kills, $saves saves"
