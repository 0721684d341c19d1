// The page as drawn at the window's default and minimum widths: every alert cell keeps its text
// inside itself, no time or number is broken across lines, and the whole header fits.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlert, KINDS, WIDE_ALERTS, LONG_WORD_ALERTS } = require('./kit/alerts');
const {
  TABLE_FREE_TEXT, textOutsideCells, brokenWords, cutWithoutTooltip, headerFaults, overlappingChildren,
  paneHeaderFaults,
} = require('./kit/layout');
const { dossierAnswers, makePage, makeAlertEntry, lookUp, waitForDossier } = require('./kit/dossier');

// Two more alerts of one symbol and kind, so that grouping shows a group with its count.
const GROUPED = [
  ...WIDE_ALERTS,
  makeAlert({ ...WIDE_ALERTS[0], timestamp: '2025-03-10T15:15:00Z' }),
  makeAlert({ ...WIDE_ALERTS[0], timestamp: '2025-03-10T15:14:00Z' }),
];

// The long words again, twice more of the unknown kind, for a group with member rows.
const LONG_GROUPED = [
  ...LONG_WORD_ALERTS,
  makeAlert({ ...LONG_WORD_ALERTS[2], timestamp: '2025-03-10T15:17:00Z' }),
  makeAlert({ ...LONG_WORD_ALERTS[2], timestamp: '2025-03-10T15:16:00Z' }),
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
    assert.deepEqual(await page.evaluate(brokenWords, ['#alert-tbody', TABLE_FREE_TEXT]), [],
      `${label}: a word broken across lines`);
    assert.deepEqual(await page.evaluate(cutWithoutTooltip, '#alert-tbody'), [], `${label}: a cut text without tooltip`);
  }

  // Drags the pane divider to x (a point in the window) and lets go; near the divider's top, as
  // the start tip floats over the lower middle of the window.
  async function dragDivider(session, x) {
    const handle = await session.page.locator('#resize-handle-v').boundingBox();
    await session.page.mouse.move(handle.x + 2, handle.y + 10);
    await session.page.mouse.down();
    await session.page.mouse.move(x, handle.y + 10, { steps: 8 });
    await session.page.mouse.up();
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

    it(`at ${width} px words wider than their column stay inside their cells, values whole`, async () => {
      const session = await openAt(width, LONG_WORD_ALERTS);
      const page = session.page;
      assert.equal(await page.locator('#alert-tbody tr').count(), 7);
      await assertTableWhole(session, 'plain');
      // The long words did meet a column too narrow for them: broken in the details and the
      // signals, cut in the unknown kind's badge, whose tooltip names it.
      const details = await page.$$eval('#alert-tbody td.details', (cells) => cells.map((cell) => cell.getClientRects().length
        && Math.round(cell.getBoundingClientRect().height)));
      assert.ok(details[0] > 40 && details[1] > 40, `the details take several lines: ${details}`);
      const badge = await page.$eval('tr[data-symbol="NEWK"] .type-badge', (node) =>
        ({ cut: node.scrollWidth > node.clientWidth, title: node.title }));
      assert.deepEqual(badge, { cut: true, title: 'bullish_engulfing_breakout_confirmed' });
      await session.close();

      const grouped = await openAt(width, LONG_GROUPED);
      await grouped.page.click('#group-alerts');
      await grouped.page.click('tr[data-symbol="NEWK"] .group-expand-icon');
      assert.equal(await grouped.page.locator('tr.group-child').count(), 2);
      await assertTableWhole(grouped, 'grouped');
      await grouped.close();
    });

    it(`at ${width} px a keyword badge cut at its cell's edge names its keyword in a tooltip`, async () => {
      const session = await openAt(width, [WIDE_ALERTS[1], LONG_WORD_ALERTS[1]]);
      const badges = await session.page.$$eval('#alert-tbody .news-badge', (nodes) => nodes.map((node) =>
        [node.textContent, node.title, node.scrollWidth > node.clientWidth]));
      assert.deepEqual(badges.map(([text, title]) => title), badges.map(([text]) => text));
      assert.ok(badges.some(([text, , cut]) => cut && text === 'Semiconductor_supply_chain'), 'a cut badge');
      assert.deepEqual(await session.page.evaluate(cutWithoutTooltip, '#alert-tbody'), []);
      await session.close();
    });

    it(`at ${width} px every pane header control stays whole inside its pane at any divider position`, async () => {
      const session = await openAt(width, WIDE_ALERTS);
      const page = session.page;
      assert.deepEqual(await page.evaluate(paneHeaderFaults), [], 'as loaded');
      const paneWidths = () => page.evaluate(() => ['.pattern-pane', '.news-pane'].map((selector) =>
        Math.round(document.querySelector(selector).getBoundingClientRect().width)));
      await dragDivider(session, width - 1);
      assert.deepEqual(await page.evaluate(paneHeaderFaults), [], 'news pane at its narrowest');
      const [, narrowNews] = await paneWidths();
      await dragDivider(session, 1);
      assert.deepEqual(await page.evaluate(paneHeaderFaults), [], 'pattern pane at its narrowest');
      const [narrowPattern] = await paneWidths();
      assert.ok(narrowNews > 100 && narrowNews < width / 2 && narrowPattern > 100 && narrowPattern < width / 2,
        `both panes could still be made narrow: ${narrowPattern}, ${narrowNews}`);
      // Connected badges, and a window that becomes narrower than the news pane was set.
      await session.emit('pattern-connection-status', true);
      await session.emit('news-connection-status', true);
      await dragDivider(session, 1);
      await page.setViewportSize({ width: 900, height: 800 });
      assert.deepEqual(await page.evaluate(paneHeaderFaults), [], 'window narrowed');
      await session.close();
    });

    it(`at ${width} px the dossier's alert history keeps every entry's parts apart and inside, an unknown kind cut with a tooltip`, async () => {
      const kinds = [...KINDS.map(([kind]) => kind), LONG_WORD_ALERTS[2].alert_type];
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
      assert.deepEqual(await session.page.evaluate(cutWithoutTooltip, '#dossier-alerts'), []);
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

describe('the layout checks themselves', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  // A badge whose text runs 30 px past its background, with room before the next child and
  // inside its row and cell: only the text's own box shows the fault.
  const FIXTURE = `
    <div class="line" style="display: flex; gap: 120px; width: 400px; font: 12px sans-serif">
      <span class="badge" style="display: inline-block; width: 40px; white-space: nowrap">WIDE_BADGE_TEXT</span>
      <span class="next">next</span>
    </div>
    <table style="table-layout: fixed; width: 400px"><tbody id="cells"><tr>
      <td style="width: 300px"><span class="badge" style="display: inline-block; width: 40px; white-space: nowrap">WIDE_BADGE_TEXT</span></td>
      <td>next</td>
    </tr></tbody></table>`;

  it('find a text that runs past its own box, and not one that is cut there', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    const found = await session.page.evaluate(([fixture, checks]) => {
      const host = document.createElement('div');
      host.innerHTML = fixture;
      document.body.prepend(host);
      const run = (source, arg) => new Function(`return (${source})`)()(arg);
      const result = () => ({
        row: run(checks.overlapping, '.line'), cells: run(checks.outside, ['#cells', 'td']) });
      const before = result();
      for (const badge of host.querySelectorAll('.badge')) Object.assign(badge.style, { overflow: 'hidden', textOverflow: 'ellipsis' });
      const cut = result();
      host.remove();
      return { before, cut };
    }, [FIXTURE, { overlapping: overlappingChildren.toString(), outside: textOutsideCells.toString() }]);
    assert.equal(found.before.row.length, 1, found.before.row.join());
    assert.match(found.before.row[0], /^badge "WIDE_BADGE_TEXT": its text runs past its own box/);
    assert.equal(found.before.cells.length, 1, found.before.cells.join());
    assert.match(found.before.cells[0], /^text "WIDE_BADGE_TEXT" runs past its own box/);
    assert.deepEqual(found.cut, { row: [], cells: [] });
    await session.close();
  });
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
