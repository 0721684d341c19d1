// Writes the script that the WebKit frame benchmark injects before the page's own scripts: the
// page tests' stub bridge answering start-up with the held alerts, the live alerts to feed, and
// the in-page recorder (recorder.js).
//   node user_script.js HELD LIVE [plain|rich] [SYMBOLS] > script.js
// "plain" alerts are the page tests' (two short rows each); "rich" fill every optional part.
// Held and live alerts share SYMBOLS symbols (300 unless given), each always with the same kind,
// as a live feed repeats its symbols: the groups of the grouped table hold several alerts each
// and a live alert joins a group already shown.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const kit = path.join(__dirname, '..', '..', 'tests', 'page', 'kit');
const { installStubBridge } = require(path.join(kit, 'stub_bridge'));
const { DEFAULT_SETTINGS } = require(path.join(kit, 'browser'));
const { makeAlertSeries } = require(path.join(kit, 'alerts'));
const { richAlerts } = require(path.join(__dirname, '..', 'page', 'rich_alerts'));

const held = Number(process.argv[2] || 1000);
const live = Number(process.argv[3] || 500);
const symbols = Number(process.argv[5] || 300);
const shape = process.argv[4] === 'rich' ? richAlerts : makeAlertSeries;
const kinds = makeAlertSeries(11);
const makeAlerts = (count) => shape(count).map((alert, index) => {
  const symbol = index % symbols;
  const kind = kinds[symbol % kinds.length];
  return { ...alert, symbol: `S${symbol}`, alert_type: kind.alert_type, alert_type_code: kind.alert_type_code };
});

const answers = {
  get_version: { value: 'bench' },
  get_alerts: { value: makeAlerts(held) },
  get_connection_status: { value: { connected: true, protocol: 'WebSocket' } },
  get_pattern_connection_status: { value: false },
  get_news_connection_status: { value: false },
  get_settings: { value: { ...DEFAULT_SETTINGS, max_alerts: 1000 } },
  fetch_recent_alerts: { value: [] },
  fetch_recent_news: { value: [] },
  update_settings: { value: null },
};

process.stdout.write([
  `(${installStubBridge.toString()})(${JSON.stringify({ answers })});`,
  // The program's bridge hands events over through a hidden emit function.
  "Object.defineProperty(window.__bridge, '__emit', { value: (name, payload) => window.__stub.emit(name, payload) });",
  `window.__benchLiveAlerts = ${JSON.stringify(makeAlerts(live))};`,
  // With grouping on, every frame with a new alert renders the whole table again.
  `window.__benchGrouped = ${process.env.PAGE_FRAMES_GROUPED === '1'};`,
  fs.readFileSync(path.join(__dirname, 'recorder.js'), 'utf8'),
].join('\n'));
