#!/usr/bin/env bash
# The page in the monitor's own engine (WebKitGTK, under the test session's display), where the
# page tests' browser cannot tell: controls that must not select text on click or shift-click
# compute -webkit-user-select none (the engine ignores the unprefixed property), so does the
# page while a pane handle is dragged; no declaration of the style sheet is dropped by the
# engine; every DOM feature the page calls is there. And the page tests' layout checks in this
# engine's layout and fonts, at the window's minimum and default widths: no alert cell draws its
# text outside itself and no badge its text past its background, also with words wider than
# their columns; no time or number breaks across lines; a text cut at its edge has a tooltip;
# the dossier's history entries keep their parts apart and their texts inside; the whole header
# fits (also paused and reconnecting); both pane headers fit their panes at either end of the
# divider; a context menu opened at the window's edge lies inside it; and an article opened
# from the dossier is what the pointer reaches at its close button.
#   app_page_webkit_test.sh PAGE_PROBE SOURCE_DIR
set -uo pipefail
probe=$1
source_dir=$2
if [ -z "${DISPLAY:-}" ]; then echo "no display: run inside scripts/test-session"; exit 77; fi
here=$(dirname "$0")

result=$("$probe" 900 800 "file://$source_dir/web/index.html" "$here/webkit_stub_bridge.js" \
  "$here/webkit_page_checks.js" 2>/dev/null) || { echo "FAIL: the probe did not finish"; exit 1; }
echo "$result"
node -e '
  const result = JSON.parse(process.argv[1]);
  const faults = [];
  for (const [what, value] of Object.entries(result.noSelect)) {
    const want = what === "body after dragging" ? "text" : "none";
    if (value !== want) faults.push(`${what}: -webkit-user-select is ${value}, not ${want}`);
  }
  for (const declaration of result.dropped) faults.push(`dropped by the engine: ${declaration}`);
  for (const api of result.missingApis) faults.push(`missing in the engine: ${api}`);
  if (faults.length) { console.log(faults.map((f) => `FAIL: ${f}`).join("\n")); process.exit(1); }
' "$result" || exit 1

for width in 900 1200; do
  result=$("$probe" "$width" 800 "file://$source_dir/web/index.html" "$here/webkit_stub_bridge.js" \
    "$here/webkit_layout_checks.js" 2>/dev/null) || { echo "FAIL: the layout probe at $width px did not finish"; exit 1; }
  echo "$result"
  node -e '
    const [text, width] = process.argv.slice(1);
    const result = JSON.parse(text);
    const faults = Object.entries(result.faults).flatMap(([check, list]) => list.map((f) => `${check}: ${f}`));
    if (result.width !== Number(width)) faults.unshift(`the page is ${result.width} px wide, not ${width}`);
    if (faults.length) { console.log(faults.map((f) => `FAIL at ${width} px: ${f}`).join("\n")); process.exit(1); }
  ' "$result" "$width" || exit 1
done
echo "ok"
