// The page as drawn at the window's default and minimum widths: every alert cell keeps its text
// inside itself, no time or number is broken across lines, and the whole header fits.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlert, KINDS, WIDE_ALERTS } = require('./kit/alerts');
const { textOutsideCells, brokenWords, headerFaults, overlappingChildren } = require('./kit/layout');
const { dossierAnswers, makePage, makeAlertEntry, lookUp, waitForDossier } = require('./kit/dossier');

// Two more alerts of one symbol and kind, so that grouping shows a group with its count.
const GROUPED = [
  ...WIDE_ALERTS,
  makeAlert({ ...WIDE_ALERTS[0], timestamp: '2025-03-10T15:15:00Z' }),
  makeAlert({ ...WIDE_ALERTS[0], timestamp: '2025-03-10T15:14:00Z' }),
];

const WIDTHS = [900, 1200];

describe('layout at the window widths', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  async function openAt(width, alerts, answers = {}) {
    const session = await kit.open({
      viewport: { width, height: 800 },
      answers: { get_alerts: { value: alerts }, ...answers },
    });
    await session.waitForStartup();
    return session;
  }

  async function assertTableWhole(session, label) {
    const page = session.page;
    assert.deepEqual(await page.evaluate(textOutsideCells, ['#alert-tbody', 'td']), [], `${label}: text outside its cell`);
    assert.deepEqual(await page.evaluate(brokenWords, '#alert-tbody'), [], `${label}: a word broken across lines`);
  }

  for (const width of WIDTHS) {
    it(`at ${width} px every cell keeps its text, whole, inside itself`, async () => {
      const session = await openAt(width, WIDE_ALERTS);
      assert.equal(await session.page.locator('#alert-tbody tr').count(), 7);
      await assertTableWhole(session, 'plain');
      await session.close();
    });

    it(`at ${width} px grouped and expanded rows keep their text inside their cells`, async () => {
      const session = await openAt(width, GROUPED);
      await session.page.click('#group-alerts');
      await session.page.click('.group-expand-icon');
      assert.equal(await session.page.locator('tr.group-child').count(), 2);
      await assertTableWhole(session, 'grouped');
      await session.close();
    });

    it(`at ${width} px the dossier's alert history keeps every entry's parts apart and inside`, async () => {
      const kinds = KINDS.map(([kind]) => kind);
      const entries = kinds.map((kind, index) => makeAlertEntry({ alert_type: kind, price: 1234.56,
        percent_move: index % 2 ? -123.4 : 12.3, quality_tier: 'ABC'[index % 3] }));
      const session = await openAt(width, [], dossierAnswers({
        fetch_symbol_alerts: { value: makePage('alerts', entries) } }));
      await lookUp(session, 'abcd');
      await waitForDossier(session);
      await session.page.waitForFunction(() => getComputedStyle(document.getElementById('dossier-panel')).transform === 'none'
        || new DOMMatrix(getComputedStyle(document.getElementById('dossier-panel')).transform).m41 === 0);
      assert.equal(await session.page.locator('.dossier-alert-item').count(), kinds.length);
      assert.deepEqual(await session.page.evaluate(overlappingChildren, '.dossier-alert-item'), []);
      assert.deepEqual(await session.page.evaluate(brokenWords, '#dossier-alerts'), []);
      await session.close();
    });

    it(`at ${width} px the whole header is drawn and every control is clickable`, async () => {
      const session = await openAt(width, WIDE_ALERTS);
      assert.deepEqual(await session.page.evaluate(headerFaults), [], 'as loaded');
      // The widest texts the header shows while running: a paused table with many alerts held
      // back, the reconnecting badge, five-digit counters.
      await session.page.click('#pause-btn');
      await session.emitMany('new-alert', Array.from({ length: 1200 }, () => WIDE_ALERTS[2]));
      await session.page.click('#reconnect-btn');
      await session.page.evaluate(() => {
        for (const counter of document.querySelectorAll('.stat-count')) counter.textContent = '88888';
      });
      assert.equal(await session.page.textContent('#pause-btn'), 'Resume (1200)');
      assert.equal(await session.page.textContent('#connection-status'), 'Reconnecting...');
      assert.deepEqual(await session.page.evaluate(headerFaults), [], 'paused and reconnecting');
      await session.emit('connection-status', { connected: true, protocol: 'WebSocket' });
      assert.deepEqual(await session.page.evaluate(headerFaults), [], 'connected');
      await session.close();
    });
  }
});

describe('look of grouped rows, hovered rows and the API key field', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it("draws a grouped alert's accent border on its first row only", async () => {
    const news = { has_breaking_news: true, news_headline: 'Headline', news_sentiment: 0 };
    const session = await kit.open({ answers: { get_alerts: { value: [
      makeAlert({ ...news, timestamp: '2025-03-10T14:29:00Z' }), makeAlert({ ...news, timestamp: '2025-03-10T14:28:00Z' }),
    ] } } });
    await session.waitForStartup();
    await session.page.click('#group-alerts');
    const borders = await session.page.$$eval('#alert-tbody tr.grouped', (rows) =>
      rows.map((row) => [row.className.match(/alert-row-\d/)[0], getComputedStyle(row.cells[0]).borderLeftWidth]));
    assert.deepEqual(borders, [['alert-row-1', '3px'], ['alert-row-2', '0px'], ['alert-row-3', '0px']]);
    await session.close();
  });

  it('keeps the breaking-news tint of the symbol cell while a tier-C first row is hovered', async () => {
    const session = await kit.open({ answers: { get_alerts: { value: [
      makeAlert({ tier_display: 'C', has_breaking_news: true, news_headline: 'Headline' }),
    ] } } });
    await session.waitForStartup();
    await session.page.hover('#alert-tbody tr.alert-row-1 td.time');
    const look = await session.page.$eval('#alert-tbody tr.alert-row-1 td.symbol', (cell) =>
      [getComputedStyle(cell).backgroundColor, getComputedStyle(cell).backgroundImage]);
    assert.equal(look[0], 'rgb(22, 33, 62)', 'the hover colour');
    assert.match(look[1], /^linear-gradient\(rgba\(249, 115, 22, 0\.15\)/, 'the tint over it');
    await session.close();
  });

  it("leaves the API key field in the web view's own field style, hidden or shown", async () => {
    const session = await kit.open();
    await session.waitForStartup();
    await session.page.click('#settings-btn');
    await session.waitForCall('get_settings', 2);
    const LOOK = ['backgroundColor', 'borderTopColor', 'borderTopWidth', 'borderTopLeftRadius', 'fontSize', 'paddingTop'];
    const looks = () => session.page.evaluate((keys) => {
      const own = document.createElement('input');
      own.type = document.getElementById('api-key').type;
      document.body.append(own);
      const read = (field) => keys.map((key) => getComputedStyle(field)[key]);
      const result = { key: read(document.getElementById('api-key')), own: read(own),
        url: read(document.getElementById('api-url')), type: own.type };
      own.remove();
      return result;
    }, LOOK);
    const hidden = await looks();
    assert.equal(hidden.type, 'password');
    assert.deepEqual(hidden.key, hidden.own);
    assert.notDeepEqual(hidden.url, hidden.own, 'the other fields are styled');
    await session.page.click('#apikey-toggle');
    const shown = await looks();
    assert.equal(shown.type, 'text');
    assert.deepEqual(shown.key, shown.own);
    await session.close();
  });
});
