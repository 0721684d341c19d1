# Sourced by the whole-program tests: starting and steering the test server, finding the
# monitor's window, waiting for something to be drawn in it, and what to print when a window
# check fails (kept short so that the cause is near the top of the output; reconnect chatter is
# folded).

# The common start of a test that runs the program against the test server: sets program,
# x11_tool and peer from the arguments; skipped without a display; $work is a scratch folder,
# removed at exit together with the program ($app_pid) and the server ($peer_pid).
#   begin_test PROGRAM X11_TOOL PEER
begin_test() {
  program=$1
  x11_tool=$2
  peer=$3
  if [ -z "${DISPLAY:-}" ]; then cannot_run "no display: run inside scripts/test-session"; fi
  work=$(mktemp -d)
  app_pid=""
  peer_pid=""
  window=""
  trap 'kill "$app_pid" "$peer_pid" 2>/dev/null; rm -rf "$work"' EXIT
}

# A test that cannot run here is skipped (exit 77), except under the test command: scripts/test
# sets TICKWATCH_NO_SKIP=1, and what is missing then fails the run.
#   cannot_run WHAT_IS_MISSING
cannot_run() {
  if [ "${TICKWATCH_NO_SKIP:-}" = 1 ]; then echo "FAIL: $* (TICKWATCH_NO_SKIP=1: every test must run)"; exit 1; fi
  echo "skipped: $*"
  exit 77
}

# Ends the test as failed, with the window's state (once there is one) and the program's output.
fail() {
  echo "FAIL: $*"
  if [ -n "$window" ]; then diagnose "$window" "$work/out"; else head -40 "$work/out" 2>/dev/null; fi
  exit 1
}

# Starts the test server with the given flags; sets peer_pid, http_port and control_port.
# Its start-up lines go to $work/peer.out.
#   start_peer PEER [FLAG...]
start_peer() {
  "$@" > "$work/peer.out" &
  peer_pid=$!
  for _ in $(seq 1 100); do grep -q '^PEER_READY=1' "$work/peer.out" 2>/dev/null && break; sleep 0.1; done
  http_port=$(sed -n 's/^HTTP_PORT=//p' "$work/peer.out")
  control_port=$(sed -n 's/^CONTROL_PORT=//p' "$work/peer.out")
  [ -n "$http_port" ]
}

# One request to the test server's control port; prints the response body.
control() {  # METHOD PATH [BODY]
  local body=${3:-}
  exec 3<>"/dev/tcp/127.0.0.1/$control_port" || return 1
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "${#body}" "$body" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

# Waits up to 20 s (exit_wait_seconds) for the program ($app_pid) to end and keeps its exit
# code in $exit_status (not a command substitution: only this shell can wait for its child); the
# program and its window are forgotten afterwards. A program still running then is killed and
# the test fails: a hung shutdown must not hold the run until ctest's own limit.
wait_for_exit() {
  local limit=${exit_wait_seconds:-20}
  for _ in $(seq 1 $(( limit * 10 ))); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    kill -KILL "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    fail "the program did not end within $limit s (killed)"
  fi
  exit_status=0
  wait "$app_pid" || exit_status=$?
  app_pid=""
  window=""
}

# Closes the monitor's window ($window) the way a user does and waits for the program
# ($app_pid) to end; fails unless it exits 0 within 20 s.
close_program() {
  "$x11_tool" close "$window" || fail "could not close the window"
  wait_for_exit
  [ "$exit_status" = 0 ] || fail "exit code $exit_status"
}

# Prints the id of the monitor's window once its title carries the version (setup is done).
monitor_window() {
  local found
  for _ in $(seq 1 300); do
    found=$(xdotool search --name '^corvane Monitor v' 2>/dev/null | head -1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# Succeeds once the rectangle holds more than MIN colours, within SECONDS (x11_tool's rules for
# negative X and Y).
#   wait_for_drawing WINDOW_ID X Y WIDTH HEIGHT MIN SECONDS
wait_for_drawing() {
  local window=$1 x=$2 y=$3 width=$4 height=$5 min=$6 tries=$(( $7 * 10 )) colours
  for _ in $(seq 1 "$tries"); do
    colours=$("$x11_tool" colours "$window" "$x" "$y" "$width" "$height")
    [ "${colours:-1}" -gt "$min" ] && return 0
    sleep 0.1
  done
  return 1
}

#   diagnose WINDOW_ID PROGRAM_OUTPUT_FILE [PROGRAM_STDERR_FILE]
diagnose() {
  local window=$1 out=$2 err=${3:-}
  echo "--- window"
  xwininfo -id "$window" 2>&1 | grep -E 'Absolute|Width|Height|Map State|Depth' || true
  echo "colours in the whole window: $("$x11_tool" colours "$window" 0 0 1200 800 2>&1 | tr '\n' ' ')"
  echo "--- shared memory"
  df -h /dev/shm 2>&1 | tail -1
  echo "--- warnings and errors of the program"
  grep -E ' (WARN|ERROR) ' "$out" 2>/dev/null | grep -v -E 'WebSocket|look up address' | sed 's/^[^ ]* *//' \
    | sort | uniq -c | sort -rn | head -30
  if [ -n "$err" ] && [ -s "$err" ]; then
    echo "--- standard error of the program"
    sort "$err" | uniq -c | sort -rn | head -30
  fi
  echo "--- program output (first 40 lines)"
  head -40 "$out" 2>/dev/null
}
