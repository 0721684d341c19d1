// Probe run in the monitor's engine at the window's width: the page tests' layout checks
// (tests/page/kit/layout.js) over the same wide alerts and alerts with words wider than their
// columns, in WebKit's own layout and fonts; the pane headers at both ends of the divider; the
// context menu opened at the window's right edge; and the article dialog opened from the
// dossier lying above it.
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
const {
  TABLE_FREE_TEXT, textOutsideCells, brokenWords, cutWithoutTooltip, headerFaults, overlappingChildren, paneHeaderFaults,
} = await kit('layout.js');
const { WIDE_ALERTS, LONG_WORD_ALERTS, KINDS } = await kit('alerts.js');
const bridge = window.__bridge;
await until(() => document.getElementById('startup-tip').style.display === 'flex');

const faults = {};
const table = () => [...textOutsideCells(['#alert-tbody', 'td']), ...brokenWords(['#alert-tbody', TABLE_FREE_TEXT]),
  ...cutWithoutTooltip('#alert-tbody')];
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
await wait(100);

// Words wider than their columns: broken inside the details, the signals and the headline, cut
// with a tooltip in an unknown kind's badge and the keyword badges; grouped with members too.
for (const alert of [...LONG_WORD_ALERTS].reverse()) bridge.__emit('new-alert', alert);
await wait(300);
faults.longWords = table();
if (!document.querySelector('tr[data-symbol="NEWK"] .type-badge[title]')) faults.longWords.push('no unknown kind shown');
for (const timestamp of ['2025-03-10T15:17:00Z', '2025-03-10T15:16:00Z']) {
  bridge.__emit('new-alert', { ...LONG_WORD_ALERTS[2], timestamp });
}
document.getElementById('group-alerts').click();
await wait(100);
document.querySelector('tr[data-symbol="NEWK"] .group-expand-icon').click();
await wait(100);
faults.longWordsGrouped = table();
if (document.querySelectorAll('tr.group-child[data-symbol="NEWK"]').length !== 2) faults.longWordsGrouped.push('no members shown');
document.getElementById('group-alerts').click();
await wait(100);

// The pane headers as loaded and with the divider dragged to either end.
const divider = document.getElementById('resize-handle-v');
const dragDivider = async (x) => {
  const box = divider.getBoundingClientRect();
  divider.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: box.left + 2, clientY: box.top + 10 }));
  document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: (box.left + x) / 2, clientY: box.top + 10 }));
  document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: box.top + 10 }));
  document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: box.top + 10 }));
  await wait(100);
};
faults.paneHeaders = paneHeaderFaults();
await dragDivider(innerWidth - 1);
faults.paneHeaders.push(...paneHeaderFaults().map((f) => `news pane narrowest: ${f}`));
await dragDivider(1);
faults.paneHeaders.push(...paneHeaderFaults().map((f) => `pattern pane narrowest: ${f}`));

// A right click at the window's right edge opens the menu wholly inside, its entries reachable.
const rowBox = document.querySelector('#alert-tbody tr.alert-row-1').getBoundingClientRect();
document.querySelector('#alert-tbody tr.alert-row-1 td:last-child').dispatchEvent(new MouseEvent('contextmenu',
  { bubbles: true, cancelable: true, clientX: innerWidth - 3, clientY: rowBox.top + 5 }));
await wait(100);
const menu = document.getElementById('context-menu').getBoundingClientRect();
faults.menu = menu.left >= 0 && menu.right <= innerWidth && menu.top >= 0 && menu.bottom <= innerHeight ? []
  : [`the menu lies at ${Math.round(menu.left)}..${Math.round(menu.right)}, ${Math.round(menu.top)}..${Math.round(menu.bottom)}`];
for (const entry of document.querySelectorAll('#context-menu .context-menu-item')) {
  if (entry.style.display === 'none') continue;
  const box = entry.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (hit !== entry) faults.menu.push(`${entry.id} is not reachable`);
}
document.body.click();

const kinds = [...KINDS.map(([kind]) => kind), LONG_WORD_ALERTS[2].alert_type];
const entries = kinds.map((kind, index) => ({ timestamp: '2025-03-10T14:29:00Z', alert_type: kind, price: 1234.56,
  percent_move: index % 2 ? -123.4 : 12.3, quality_tier: 'ABC'[index % 3] }));
bridge.__answer('fetch_symbol_profile', { company_name: 'Gridspan', total_alerts: 11, total_news: 0 });
bridge.__answer('fetch_symbol_alerts', { page: 1, pages: 1, total: entries.length, alerts: entries });
bridge.__answer('fetch_symbol_news', { page: 1, pages: 1, total: 1, articles: [
  { article_id: 'n1', timestamp: '2025-03-10T13:00:00Z', source: 'benzinga', headline: 'Gridspan news' }] });
bridge.__answer('fetch_candles', []);
document.querySelector('#alert-tbody tr.alert-row-1 td.time').click();
await until(() => document.querySelectorAll('.dossier-alert-item').length === entries.length);
await wait(400);
faults.dossier = [...overlappingChildren('.dossier-alert-item'), ...brokenWords('#dossier-alerts'),
  ...cutWithoutTooltip('#dossier-alerts')];
if (document.querySelectorAll('.dossier-alert-item').length !== entries.length) faults.dossier.push('no history shown');
// An article opened from the dossier's news lies above the dossier.
document.querySelector('.dossier-news-item').click();
await wait(100);
const close = document.getElementById('news-modal-close').getBoundingClientRect();
const hit = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
faults.dialog = hit && hit.id === 'news-modal-close' ? [] : [`the article's close button is covered by ${hit && hit.className}`];
document.getElementById('news-modal-close').click();
document.getElementById('dossier-close').click();
// The dossier slides out over the header's right part; the checks below start once it is gone.
await until(() => document.getElementById('dossier-panel').getBoundingClientRect().left >= innerWidth - 1);

document.getElementById('pause-btn').click();
for (let i = 0; i < 1200; i += 1) bridge.__emit('new-alert', WIDE_ALERTS[2]);
document.getElementById('reconnect-btn').click();
await wait(200);
faults.busyHeader = headerFaults();
if (document.getElementById('pause-btn').textContent !== 'Resume (1200)') faults.busyHeader.push('not paused');
return JSON.stringify({ width: innerWidth, faults });
