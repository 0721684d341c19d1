// Whole program against the test server: the alert stream is reconnected many times and switched
// between WebSocket and QUIC through the page's own bridge calls (reconnect, update_settings) while
// alerts arrive. Every alert sent to a connected client reaches the page's table exactly once, an
// alert caught in a switch at most once, and the program is alive at the end. Then the window is
// closed while a QUIC handshake with a silent server and a slow HTTP command are under way: the
// program still exits 0 after its final cache flush. On the way, the window's own engine is asked
// for -webkit-user-select on controls that must not select text (it ignores the unprefixed one).
//   node --experimental-websocket app_reconnect_test.mjs PROGRAM PEER
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createSocket } from 'node:dgram';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PageInspector, sleep } from './kit/inspector.mjs';

const [program, peerBinary] = process.argv.slice(2);
// A sanitized build runs several times slower: limits on how soon the program does something are
// stretched by this factor there (scripts/asan sets it through CMake), 1 in the release build.
const TIME_SCALE = Number(process.env.TICKWATCH_TEST_TIME_SCALE || '1');
if (!Number.isFinite(TIME_SCALE) || TIME_SCALE < 1) {
  console.log(`FAIL: TICKWATCH_TEST_TIME_SCALE is no factor: ${process.env.TICKWATCH_TEST_TIME_SCALE}`);
  process.exit(1);
}
const scaled = (ms) => ms * TIME_SCALE;
const ROUNDS = 16;
const SWITCH_EVERY = 3;  // every third round switches the protocol, the others reconnect

if (!process.env.DISPLAY) {
  console.log('no display: run inside scripts/test-session');
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), 'tw-reconnect-'));
const children = [];
let programOutput = '';
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

function fail(message) {
  console.log(`FAIL: ${message}${exitCode === null ? "" : ` (the program ended: ${exitCode})`}`);
  const lines = programOutput.split('\n');
  const notable = lines.filter((line) => / (WARN|ERROR) /.test(line) || /Alert|QUIC|Connected|Reconnect/.test(line));
  writeFileSync('/tmp/reconnect-last.log', programOutput);
  console.log('--- program output (notable lines, last 60)');
  console.log(notable.slice(-60).join('\n'));
  process.exit(1);
}

async function waitFor(what, check, limitMs = 20000, lastError = () => '') {
  const until = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) fail(`timed out waiting for ${what}${lastError() ? ` (last: ${lastError()})` : ''}`);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// --- the test server
const peer = spawn(peerBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
children.push(peer);
let peerText = '';
peer.stdout.on('data', (chunk) => { peerText += chunk; });
await waitFor('the test server', () => /^PEER_READY=1$/m.test(peerText), 10000);
const peerValue = (key) => peerText.match(new RegExp(`^${key}=(.*)$`, 'm'))[1];
const httpPort = peerValue('HTTP_PORT');
const quicPort = peerValue('QUIC_PORT');
const controlPort = peerValue('CONTROL_PORT');

async function control(method, path, body) {
  const response = await fetch(`http://127.0.0.1:${controlPort}${path}`, {
    method, body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (response.status !== 200) fail(`control ${method} ${path}: ${response.status} ${await response.text()}`);
  return response.json();
}
const streamOf = (protocol) => (protocol === 'quic' ? 'quic' : 'alerts');
const streamState = async (protocol) => (await control('GET', '/control/state')).streams[streamOf(protocol)];

function alertText(symbol) {
  return JSON.stringify({
    type: 'Alert',
    data: {
      timestamp: new Date().toISOString(), symbol, alert_type: 'hod_break', alert_type_code: 'H',
      alert_type_display: 'HOD Break', price: 12.5, move_amount: 0.5, move_percent: 4.17, volume: 123456,
      volume_display: '123.5K', volume_ratio: 2.5, tier: 'A', tier_display: 'A', details: 'New high',
      recommendation: 'TAKE', confidence_score: 0.8, reasoning: ['r'],
    },
  });
}
const queueAlerts = (protocol, symbols) =>
  control('POST', `/control/stream/${streamOf(protocol)}/queue`, symbols.map((symbol) => ({ kind: 'text', text: alertText(symbol) })));

await control('POST', '/control/route', { method: 'GET', path: '/api/alerts/recent', body: '[]' });

// --- the program
const config = join(work, 'config', 'corvane', 'tickwatch-gui', 'config');
mkdirSync(config, { recursive: true });
writeFileSync(join(config, 'settings.json'), JSON.stringify({
  min_tier: 'C', max_alerts: 1000, audio_alerts: false, protocol: 'ws',
  api_url: `http://127.0.0.1:${httpPort}`, quic_url: `quic://127.0.0.1:${quicPort}`,
}));
const inspectorPort = await freePort();
const app = spawn(program, [], {
  stdio: ['ignore', 'pipe', 'pipe'],
  env: {
    ...process.env, XDG_CONFIG_HOME: join(work, 'config'), NO_COLOR: '1',
    SSL_CERT_FILE: peerValue('CA_CERT'), WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    // Under AddressSanitizer: GTK and WebKit keep caches until exit, which are no leaks of ours.
    ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`,
  },
});
children.push(app);
app.stdout.on('data', (chunk) => { programOutput += chunk; });
app.stderr.on('data', (chunk) => { programOutput += chunk; });
let exitCode = null;
app.on('exit', (code, signal) => { exitCode = code ?? `signal ${signal}`; });

const page = new PageInspector(inspectorPort);
try {
  await page.connect('tickwatch://localhost/');
} catch (error) {
  fail(error.message);
}
// Until the page has loaded, an evaluation can land in the document it replaces and fail.
let startError = '';
await waitFor('the page to start', () =>
  page.evaluate("typeof window.__bridge === 'object' && document.getElementById('alert-tbody') !== null")
    .catch((error) => { startError = error.message; return false; }), 60000, () => startError);

// Alert rows in the table, counted by symbol (each alert has one first row).
const rowsBySymbol = () => page.evaluate(`(() => {
  const counts = {};
  for (const row of document.querySelectorAll('#alert-tbody tr.alert-row-1')) {
    counts[row.dataset.symbol] = (counts[row.dataset.symbol] || 0) + 1;
  }
  return counts;
})()`);

let protocol = 'ws';
await waitFor('the first connection', async () => (await streamState(protocol)).connected === 1, 30000);

const delivered = [];  // sent to a connected client: must show exactly once
const inFlight = [];   // sent around a switch: may be lost with the old client, never doubled
for (let round = 0; round < ROUNDS; ++round) {
  if (exitCode !== null) fail(`the program ended (${exitCode}) in round ${round}`);
  const switching = round % SWITCH_EVERY === SWITCH_EVERY - 1;
  const next = switching ? (protocol === 'ws' ? 'quic' : 'ws') : protocol;
  const before = await streamState(next);

  const caught = [`F${round}A`, `F${round}B`];
  inFlight.push(...caught);
  await queueAlerts(protocol, caught);

  try {
    if (switching) {
      const settings = await page.invoke('get_settings');
      settings.protocol = next;
      await page.invoke('update_settings', { settings });
    } else {
      await page.invoke('reconnect');
    }
  } catch (error) {
    fail(`round ${round}: ${error.message}`);
  }

  // The new client is the only one the server sees; the old one (other stream too) is gone.
  await waitFor(`round ${round}: a new ${next} connection`, async () => {
    const now = await streamState(next);
    if (now.connections <= before.connections || now.connected !== 1) return false;
    return !switching || (await streamState(protocol)).connected === 0;
  });
  protocol = next;
  if (round === ROUNDS - 1 || round % 2 === 0) {
    const sent = [`S${round}A`, `S${round}B`, `S${round}C`];
    delivered.push(...sent);
    await queueAlerts(protocol, sent);
    await waitFor(`round ${round}: its alerts in the table`, async () => {
      const counts = await rowsBySymbol();
      return sent.every((symbol) => counts[symbol] >= 1);
    });
  }
}

// The product's engine honours only the prefixed property: controls that a click or shift-click
// must not select text on compute "none" in the real window.
const unselectable = await page.evaluate(`(() => {
  const found = {};
  for (const selector of ['.pill', 'th.sortable', '.symbol-item']) {
    const element = document.querySelector(selector);
    found[selector] = element ? getComputedStyle(element).webkitUserSelect : 'missing';
  }
  return found;
})()`);
for (const [selector, value] of Object.entries(unselectable)) {
  if (value !== 'none') fail(`${selector} computes -webkit-user-select ${value} in the window`);
}

// Late duplicates would show now.
await sleep(1000);
const counts = await rowsBySymbol();
for (const symbol of delivered) {
  if (counts[symbol] !== 1) fail(`alert ${symbol} shows ${counts[symbol] ?? 0} times, not once`);
}
for (const symbol of inFlight) {
  if ((counts[symbol] ?? 0) > 1) fail(`alert ${symbol} shows ${counts[symbol]} times`);
}
const status = await page.invoke('get_connection_status');
if (status?.connected !== true) fail(`get_connection_status is ${JSON.stringify(status)} at the end`);
if (exitCode !== null) fail(`the program ended (${exitCode})`);
const caughtShown = inFlight.filter((symbol) => counts[symbol] === 1).length;

// Close while the QUIC client handshakes with a server that never answers and a command waits
// for a slow answer.
const silent = createSocket('udp4');
await new Promise((resolve) => silent.bind(0, '127.0.0.1', resolve));
const settings = await page.invoke('get_settings');
settings.protocol = 'quic';
settings.quic_url = `quic://127.0.0.1:${silent.address().port}`;
await page.invoke('update_settings', { settings });
await waitFor('the QUIC client to start', () => programOutput.includes(`Starting QUIC alert consumer: ${settings.quic_url}`));
// The answer must stay out until the program has exited, which a sanitized build does later.
await control('POST', '/control/route',
  { method: 'GET', path: '/api/symbols/SLOW/profile', body: '{}', delay_ms: scaled(8000) });
page.evaluate("window.__bridge.core.invoke('fetch_symbol_profile', { symbol: 'SLOW' })").catch(() => {});
await waitFor('the slow command to reach the server', async () => {
  const log = await control('GET', '/control/log');
  return log.some((entry) => entry.event === 'request' && entry.path === '/api/symbols/SLOW/profile');
});
await sleep(300);
if (exitCode !== null) fail(`the program ended (${exitCode}) before the window was closed`);
page.evaluate("window.__bridge.core.invoke('close_window')").catch(() => {});
page.close();
await waitFor('the program to exit', () => exitCode !== null, 30000);
if (exitCode !== 0) fail(`exit code ${exitCode}`);
// Node reports the exit before it has read the last of the program's output from its pipes.
await waitFor('the final flush line',
  () => programOutput.includes('Alert cache writer: final flush on shutdown'), 5000);
const cache = JSON.parse(readFileSync(join(config, 'alert_cache.json'), 'utf8'));
const cached = new Set(cache.map((alert) => alert.symbol));
for (const symbol of delivered) if (!cached.has(symbol)) fail(`alert ${symbol} is not in the cache file`);
console.log(`ok: ${ROUNDS} rounds, ${delivered.length} alerts shown once, ${caughtShown} of ${inFlight.length} caught in a switch shown`);
silent.close();
process.exit(0);
