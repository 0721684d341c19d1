#!/usr/bin/env bash
# Time from process start to first paint, and PSS over all processes, of a bare GTK + WebKitGTK
# window, of the same bare window showing the monitor's page from files (the page's own cost),
# and of the monitor, side by side in one run (each started RUNS times, medians shown). "bare-nc"
# is the bare window painting without composited layers, as the monitor does.
#   bench/window/run.sh [BUILD_DIR] [RUNS]      (inside scripts/test-session, or it starts one)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
if [ -z "${DISPLAY:-}" ]; then exec "$root/scripts/test-session" "$0" "$build" "$runs"; fi

probe="$build/bench/window/first_paint"
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
measure() {  # name title x y colour program
  local name=$1; shift
  : > /tmp/first_paint.$$
  for _ in $(seq 1 "$runs"); do "$probe" "$@" >> /tmp/first_paint.$$ || true; done
  printf '%-10s first paint %5s ms   PSS %5s MB\n' "$name" \
    "$(cut -d' ' -f1 /tmp/first_paint.$$ | median)" "$(cut -d' ' -f2 /tmp/first_paint.$$ | median)"
}
export XDG_CONFIG_HOME=$(mktemp -d) NO_COLOR=1
# Both pages paint #16213e at the top left of their content first (the monitor's header).
measure bare "bare window" 5 5 16213e "$build/bench/window/bare_window"
BARE_NO_COMPOSITING=1 measure bare-nc "bare window" 5 5 16213e "$build/bench/window/bare_window"
page=$(mktemp -d)
cp "$root"/web/* "$page/"
cp "$root/node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js" "$page/lightweight-charts.js"
measure bare+page "bare window" 5 5 16213e "$build/bench/window/bare_window" "file://$page/index.html"
rm -rf "$page"
measure monitor "corvane Monitor" 5 5 16213e "$build/src/tickwatch-gui"
rm -f /tmp/first_paint.$$
