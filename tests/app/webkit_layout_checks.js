// Probe run in the monitor's engine at the window's width: the page tests' layout checks
// (tests/page/kit/layout.js) over the same wide alerts, in WebKit's own layout and fonts, and
// the article dialog opened from the dossier lying above it.
// Returns a JSON text: the faults each check found, by check.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test) => {
  for (let i = 0; i < 400 && !test(); i += 1) await wait(50);
};
const kit = (file) => new Promise((resolve, reject) => {
  const request = new XMLHttpRequest();
  request.open('GET', `../tests/page/kit/${file}`);
  request.onload = () => {
    const module = { exports: {} };
    new Function('module', 'exports', 'require', request.responseText)(module, module.exports, () => ({}));
    resolve(module.exports);
  };
  request.onerror = () => reject(new Error(`cannot read ${file}`));
  request.send();
});
const { textOutsideCells, brokenWords, headerFaults, overlappingChildren } = await kit('layout.js');
const { WIDE_ALERTS, KINDS } = await kit('alerts.js');
const bridge = window.__bridge;
await until(() => document.getElementById('startup-tip').style.display === 'flex');

const faults = {};
const table = () => [...textOutsideCells(['#alert-tbody', 'td']), ...brokenWords('#alert-tbody')];
for (const alert of [...WIDE_ALERTS].reverse()) bridge.__emit('new-alert', alert);
bridge.__emit('connection-status', { connected: true, protocol: 'WebSocket' });
await wait(300);
faults.table = table();
faults.header = headerFaults();

bridge.__emit('new-alert', { ...WIDE_ALERTS[0], timestamp: '2025-03-10T15:15:00Z' });
document.getElementById('group-alerts').click();
await wait(100);
document.querySelector('.group-expand-icon').click();
await wait(100);
faults.grouped = table();
document.getElementById('group-alerts').click();

const entries = KINDS.map(([kind], index) => ({ timestamp: '2025-03-10T14:29:00Z', alert_type: kind, price: 1234.56,
  percent_move: index % 2 ? -123.4 : 12.3, quality_tier: 'ABC'[index % 3] }));
bridge.__answer('fetch_symbol_profile', { company_name: 'Gridspan', total_alerts: 11, total_news: 0 });
bridge.__answer('fetch_symbol_alerts', { page: 1, pages: 1, total: entries.length, alerts: entries });
bridge.__answer('fetch_symbol_news', { page: 1, pages: 1, total: 1, articles: [
  { article_id: 'n1', timestamp: '2025-03-10T13:00:00Z', source: 'benzinga', headline: 'Gridspan news' }] });
bridge.__answer('fetch_candles', []);
document.querySelector('#alert-tbody tr.alert-row-1 td.time').click();
await until(() => document.querySelectorAll('.dossier-alert-item').length === entries.length);
await wait(400);
faults.dossier = [...overlappingChildren('.dossier-alert-item'), ...brokenWords('#dossier-alerts')];
if (document.querySelectorAll('.dossier-alert-item').length !== entries.length) faults.dossier.push('no history shown');
// An article opened from the dossier's news lies above the dossier.
document.querySelector('.dossier-news-item').click();
await wait(100);
const close = document.getElementById('news-modal-close').getBoundingClientRect();
const hit = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
faults.dialog = hit && hit.id === 'news-modal-close' ? [] : [`the article's close button is covered by ${hit && hit.className}`];
document.getElementById('news-modal-close').click();
document.getElementById('dossier-close').click();

document.getElementById('pause-btn').click();
for (let i = 0; i < 1200; i += 1) bridge.__emit('new-alert', WIDE_ALERTS[2]);
document.getElementById('reconnect-btn').click();
await wait(200);
faults.busyHeader = headerFaults();
if (document.getElementById('pause-btn').textContent !== 'Resume (1200)') faults.busyHeader.push('not paused');
return JSON.stringify({ width: innerWidth, faults });
