# Sourced by the whole-program tests: what to print when a window check fails, kept short so
# that the cause is near the top of the output. Reconnect chatter is folded.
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
