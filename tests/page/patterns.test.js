// The pattern pane: item marks and classes, the 100 cap, the filter by selection, escaping, mouse.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');
const { probedMainJs, probeRecords } = require('./kit/probes');

function makePattern(overrides = {}) {
  return {
    symbol: 'PATT',
    pattern_type: 'bull_flag_break',
    direction: 'long',
    entry_price: 4.5,
    stop_loss: 4.1,
    target: 5.2,
    confidence: 0.7,
    timeframe: '5m',
    tier: 'A',
    notes: 'not shown',
    timestamp: '2025-03-10T14:29:05Z',
    ...overrides,
  };
}

// Each item read back as its spans' texts and classes.
const items = (session) => session.page.$$eval('#pattern-list .pattern-item', (nodes) => nodes.map((node) => ({
  className: node.className,
  symbol: node.dataset.symbol,
  spans: [...node.children].map((span) => [span.className, span.textContent]),
})));
const itemSymbols = async (session) => (await items(session)).map((item) => item.symbol);

describe('pattern pane', () => {
  let kit;

  before(async () => { kit = await PageKit.launch({ overrides: probedMainJs(['dossier']) }); });
  after(async () => { await kit.close(); });

  async function openWith(answers = {}) {
    const session = await kit.open({ answers });
    await session.waitForStartup();
    return session;
  }

  it('shows each signal with its direction mark, kind, price, tier badge and time', async () => {
    // [pattern fields, direction span, type text, price text, tier span]
    const CASES = [
      [{ direction: 'LONG' }, ['pattern-direction long', '▲'], 'bull flag break', '@$4.50', ['pattern-tier tier-a', 'A']],
      [{ direction: 'Long', tier: 'fade' }, ['pattern-direction long', '▲'], 'bull flag break', '@$4.50',
        ['pattern-tier tier-fade', 'F']],
      [{ direction: 'short', tier: 'b', entry_price: 0 }, ['pattern-direction short', '▼'], 'bull flag break', '@$0.00',
        ['pattern-tier tier-b', 'B']],
      [{ direction: 'flat', tier: '', pattern_type: '' }, ['pattern-direction neutral', '●'], 'unknown', '@$4.50',
        ['pattern-tier tier-c', 'C']],
      [{ direction: '', tier: 'a+', pattern_type: 'double__bottom', entry_price: 12.345 },
        ['pattern-direction neutral', '●'], 'double  bottom', '@$12.35', ['pattern-tier tier-c', 'A']],
      [{ direction: 'sHoRt', tier: 'FADE', entry_price: 1.005 }, ['pattern-direction short', '▼'], 'bull flag break',
        '@$1.00', ['pattern-tier tier-fade', 'F']],
      [{ direction: null, tier: null, pattern_type: null }, ['pattern-direction neutral', '●'], 'unknown', '@$4.50',
        ['pattern-tier tier-c', 'C']],
    ];
    const session = await openWith();
    // Emitted oldest first, so the pane (newest first) lists the cases in reverse.
    await session.emitMany('new-pattern', CASES.map(([fields], index) => makePattern({ symbol: `P${index}`, ...fields })));
    await session.frame();
    const shown = (await items(session)).reverse();
    assert.equal(shown.length, CASES.length);
    CASES.forEach(([fields, direction, type, price, tier], index) => {
      const name = JSON.stringify(fields);
      assert.deepEqual(shown[index].spans, [
        ['pattern-symbol', `P${index}`],
        direction,
        ['pattern-type', type],
        ['pattern-price', price],
        tier,
        ['pattern-time', '14:29:05'],
      ], name);
      assert.equal(shown[index].symbol, `P${index}`, name);
    });
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  it('flashes the newest item for one second and keeps the newest 100 signals', async () => {
    const session = await openWith();
    await session.emitMany('new-pattern', Array.from({ length: 101 }, (_, index) => makePattern({ symbol: `S${index}` })));
    await session.frame();
    const symbols = await itemSymbols(session);
    assert.equal(symbols.length, 100);
    assert.equal(symbols[0], 'S100');
    assert.equal(symbols[99], 'S1', 'the oldest signal is dropped');
    const flashing = () => session.page.$$eval('#pattern-list .new-row', (nodes) => nodes.map((n) => n.dataset.symbol));
    assert.deepEqual(await flashing(), ['S100']);
    await session.advance(900);
    assert.deepEqual(await flashing(), ['S100']);
    await session.advance(200);
    assert.deepEqual(await flashing(), []);

    await session.emit('new-pattern', makePattern({ symbol: 'S101' }));
    await session.frame();
    const after101 = await itemSymbols(session);
    assert.equal(after101.length, 100);
    assert.deepEqual([after101[0], after101[99]], ['S101', 'S2']);
    await session.close();
  });

  it('follows the sidebar selection while Filter is ticked, and saves the box', async () => {
    const alerts = ['AAA', 'BBB', 'CCC'].map((symbol) => makeAlert({ symbol }));
    const session = await openWith({ get_alerts: { value: alerts }, fetch_news_for_symbols: { value: [] } });
    await session.emitMany('new-pattern', ['AAA', 'BBB', 'CCC', 'DDD', 'aaa', 'AAA']
      .map((symbol) => makePattern({ symbol })));
    await session.frame();
    const every = ['AAA', 'aaa', 'DDD', 'CCC', 'BBB', 'AAA'];
    assert.deepEqual(await itemSymbols(session), every);

    await session.page.click('#symbol-list .symbol-item[data-symbol="AAA"]');
    await session.page.click('#symbol-list .symbol-item[data-symbol="BBB"]', { modifiers: ['Control'] });
    await session.frame();
    assert.deepEqual(await itemSymbols(session), ['AAA', 'BBB', 'AAA'], 'exact symbols only');

    const saves = async () => (await session.calls()).filter((c) => c.name === 'update_settings')
      .map((c) => c.args.settings.filter_patterns_by_symbol);
    await session.page.click('#filter-patterns-by-symbol');
    assert.deepEqual(await itemSymbols(session), every, 'rendered at once when unticked');
    await session.waitForCall('update_settings');
    await session.page.click('#filter-patterns-by-symbol');
    assert.deepEqual(await itemSymbols(session), ['AAA', 'BBB', 'AAA']);
    await session.waitForCall('update_settings', 2);
    assert.deepEqual(await saves(), [false, true]);
    const saved = (await session.calls()).find((c) => c.name === 'update_settings').args.settings;
    assert.deepEqual({ ...saved, filter_patterns_by_symbol: true }, DEFAULT_SETTINGS, 'the rest of the settings unchanged');

    await session.page.click('#clear-symbols-btn');
    await session.frame();
    assert.deepEqual(await itemSymbols(session), every, 'nothing selected shows every signal');
    await session.close();
  });

  it('starts unfiltered when the setting is off', async () => {
    const alerts = ['AAA', 'BBB'].map((symbol) => makeAlert({ symbol }));
    const session = await openWith({
      get_alerts: { value: alerts },
      get_settings: { value: { ...DEFAULT_SETTINGS, filter_patterns_by_symbol: false } },
    });
    assert.equal(await session.page.isChecked('#filter-patterns-by-symbol'), false);
    await session.emitMany('new-pattern', [makePattern({ symbol: 'AAA' }), makePattern({ symbol: 'BBB' })]);
    await session.page.click('#symbol-list .symbol-item[data-symbol="AAA"]');
    await session.frame();
    assert.deepEqual(await itemSymbols(session), ['BBB', 'AAA']);
    await session.close();
  });

  it('inserts every server text as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const session = await openWith();
    await session.emit('new-pattern', makePattern({
      symbol: `"><b>${hostile}`,
      direction: `<i>long</i>${hostile}`,
      pattern_type: `<script>window.__pwned=2</script>_${hostile}`,
      tier: `<u>x</u>${hostile}`,
      timestamp: '<em>soon</em>',
      entry_price: '<s>1</s>',
    }));
    await session.frame();
    await session.advance(50);
    assert.equal(await session.page.locator('#pattern-list *:not(.pattern-item):not(span)').count(), 0);
    assert.equal(await session.page.evaluate(() => window.__pwned), undefined);
    const [item] = await items(session);
    assert.equal(item.symbol, `"><b>${hostile}`);
    assert.deepEqual(item.spans, [
      ['pattern-symbol', `"><b>${hostile}`],
      ['pattern-direction neutral', '●'],
      ['pattern-type', `<script>window.__pwned=2</script>_${hostile}`.replaceAll('_', ' ')],
      ['pattern-price', '@$NaN'],
      ['pattern-tier tier-c', '<'],
      ['pattern-time', 'Invalid Date'],
    ]);

    // The hostile symbol survives the round trip through the item into the context menu.
    await session.page.click('#pattern-list .pattern-item', { button: 'right' });
    await session.page.click('#ctx-symbol-details');
    assert.deepEqual(await probeRecords(session, 'dossier'), [[`"><b>${hostile}`, null, null]]);
    await session.close();
  });

  it('opens the dossier on a click and the context menu on a right click, items only', async () => {
    const session = await openWith();
    await session.page.evaluate(() => {
      window.addEventListener('contextmenu', (event) => { window.__menuSuppressed = event.defaultPrevented; });
    });
    await session.emitMany('new-pattern', [makePattern({ symbol: 'OLD' }), makePattern({ symbol: 'NEW' })]);
    await session.frame();
    await session.page.click('#pattern-list .pattern-item[data-symbol="OLD"] .pattern-price');
    await session.page.click('#pattern-list .pattern-item[data-symbol="NEW"] .pattern-symbol');
    assert.deepEqual(await probeRecords(session, 'dossier'), [['OLD'], ['NEW']], 'symbol only, no alert time or price');

    const box = await session.page.locator('#pattern-list .pattern-item[data-symbol="OLD"] .pattern-type').boundingBox();
    const x = Math.round(box.x + 4);
    const y = Math.round(box.y + 4);
    await session.page.mouse.click(x, y, { button: 'right' });
    assert.equal(await session.page.evaluate(() => window.__menuSuppressed), true);
    // So near the window's bottom the menu opens above the pointer.
    assert.deepEqual(await session.page.$eval('#context-menu', (m) => [m.className, m.style.left,
      Math.round(m.getBoundingClientRect().bottom)]), ['context-menu', `${x}px`, y]);
    assert.equal(await session.page.$eval('#ctx-remove-pattern', (e) => e.style.display), 'block');
    assert.equal(await session.page.$eval('#ctx-add-pattern', (e) => e.style.display), 'none');
    await session.page.click('#ctx-symbol-details');
    assert.deepEqual((await probeRecords(session, 'dossier')).at(-1), ['OLD', null, null]);

    // Below the items the list is empty space: nothing happens there.
    const list = await session.page.locator('#pattern-list').boundingBox();
    const emptyY = Math.round(list.y + list.height - 3);
    await session.page.mouse.click(list.x + 20, emptyY);
    await session.page.mouse.click(list.x + 20, emptyY, { button: 'right' });
    assert.equal(await session.page.evaluate(() => window.__menuSuppressed), false);
    assert.equal(await session.page.$eval('#context-menu', (m) => m.classList.contains('hidden')), true);
    assert.equal((await probeRecords(session, 'dossier')).length, 3);
    await session.close();
  });
});
