#!/usr/bin/env bash
# The page's animation-frame gaps in WebKitGTK at 1200 x 800 while live alerts arrive, with
# HELD alerts held from start-up, at each rate in turn (a fresh window per rate): median, 99th
# percentile and longest gap, gaps over 50 and 100 ms, how late the alerts reached the page, the
# time of the page's render flush and of the style and layout after it, and the web process's load
# (its processor time over the run: the figure least moved by whatever else the machine runs).
#   bench/webkit/run.sh [BUILD_DIR] [HELD] [RATES] [SECONDS]   (inside scripts/test-session, or it starts one)
# PAGE_FRAMES_CSS=file adds its rules over the page's own (a probe of what a style costs);
# PAGE_FRAMES_ALERTS=rich uses alerts with every optional part filled (taller rows);
# PAGE_FRAMES_GROUPED=1 ticks Group before the alerts arrive;
# PAGE_FRAMES_SYMBOLS=n spreads the held and live alerts over n symbols (300 unless set);
# PAGE_FRAMES_WEB=dir serves the page files from dir instead of web/ (to compare two versions).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
held=${2:-1000}
rates=${3:-5 20 100}
seconds=${4:-10}
if [ -z "${DISPLAY:-}" ]; then exec "$root/scripts/test-session" "$0" "$build" "$held" "$rates" "$seconds"; fi

cmake --build "$build" --target page_frames > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
max_rate=0
for rate in $rates; do max_rate=$(( rate > max_rate ? rate : max_rate )); done
node "$root/bench/webkit/user_script.js" "$held" $(( max_rate * seconds )) "${PAGE_FRAMES_ALERTS:-plain}" \
  "${PAGE_FRAMES_SYMBOLS:-300}" > "$work/script.js"
# PAGE_FRAMES_JS=file runs its script in the page after the recorder's; what it puts in
# window.__benchProbe is printed too (a probe of the page's work).
if [ -n "${PAGE_FRAMES_JS:-}" ]; then cat "$PAGE_FRAMES_JS" >> "$work/script.js"; fi

export NO_COLOR=1
for rate in $rates; do
  figures=$("$build/bench/webkit/page_frames" "$work/script.js" "${PAGE_FRAMES_WEB:-$root/web}" \
    "$root/node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js" \
    "$root/node_modules/@twemoji/svg" "$rate" "$seconds" ${PAGE_FRAMES_CSS:+"$PAGE_FRAMES_CSS"} 2>/dev/null)
  node -e '
    const [rate, held, seconds, text] = process.argv.slice(1);
    const f = JSON.parse(text);
    const pad = " ".repeat(4);
    console.log(`${rate}/s for ${seconds} s, ${held} held, ${f.rows} rows at the end, viewport ${f.viewport}`);
    console.log(`${pad}frame gaps: median ${f.median} ms, p99 ${f.p99} ms, max ${f.max} ms;` +
      ` ${f.over50} over 50 ms, ${f.over100} over 100 ms (${f.frames} frames)`);
    console.log(`${pad}delivery: ${f.alerts} alerts reached the page script in ${f.deliverySeconds} s,` +
      ` late by median ${f.lagMedian} ms, max ${f.lagMax} ms`);
    console.log(`${pad}drawn: ${f.drawn} alerts on screen (the start of the frame after the render that put` +
      ` them in the table) late by median ${f.drawnMedian} ms, p99 ${f.drawnP99} ms, max ${f.drawnMax} ms` +
      ` (${f.drawnAfterStop} drawn after the last arrival)`);
    console.log(`${pad}work: render flush median ${f.flushMedian} ms (max ${f.flushMax}),` +
      ` style+layout after an insert median ${f.layoutMedian} ms (max ${f.layoutMax}), web process CPU ${f.webProcessCpuPercent} %`);
    if (f.probe) console.log(`${pad}probe: ${JSON.stringify(f.probe)}`);
  ' "$rate" "$held" "$seconds" "$figures"
done
