// Sidebar selection, search, the selection's news, muting and the symbol context menu.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');
const { probedMainJs, probeRecords } = require('./kit/probes');

// Reference order in code units: digits, then capitals, then small letters.
const SYMBOLS = ['1X', 'AAA', 'BBB', 'CCC', 'DDD', 'aaa'];
const ALERTS = [
  ...SYMBOLS.map((symbol, index) => makeAlert({ symbol, timestamp: `2025-03-10T14:2${index}:00Z`, price: 1 + index })),
  makeAlert({ symbol: 'BBB', timestamp: '2025-03-10T14:10:00Z', price: 9.25 }),
];

const selected = (session) =>
  session.page.$$eval('#symbol-list .symbol-item.selected', (items) => items.map((i) => i.dataset.symbol));
const listed = (session) =>
  session.page.$$eval('#symbol-list .symbol-item', (items) => items.map((i) => i.dataset.symbol));
const tableSymbols = (session) => session.page.$$eval('#alert-tbody tr.alert-row-1',
  (rows) => [...new Set(rows.map((r) => r.dataset.symbol))].sort());
const newsCalls = async (session) =>
  (await session.calls()).filter((call) => call.name === 'fetch_news_for_symbols').map((call) => call.args);
const item = (symbol) => `#symbol-list .symbol-item[data-symbol="${symbol}"]`;
const menuHidden = (session) => session.page.$eval('#context-menu', (menu) => menu.classList.contains('hidden'));
const display = (session, id) => session.page.$eval(`#${id}`, (node) => node.style.display);

async function search(session, text) {
  await session.page.fill('#symbol-search-input', text);
}

async function clickSymbol(session, symbol, modifiers = []) {
  await session.page.click(item(symbol), { modifiers });
  await session.frame();
}

// An open menu may cover the next item, so it is closed first as a user would: a click outside.
async function rightClick(session, selector) {
  if (!(await menuHidden(session))) await session.page.click('#symbol-search-input');
  await session.page.click(selector, { button: 'right' });
}

describe('symbol selection', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  async function openWith(alerts, settings = DEFAULT_SETTINGS) {
    const session = await kit.open({ answers: {
      get_alerts: { value: alerts },
      get_settings: { value: settings },
      fetch_news_for_symbols: { value: [] },
    } });
    await session.waitForStartup();
    return session;
  }

  it('follows plain, Ctrl/Meta and Shift clicks with their anchor', async () => {
    const CASES = [
      ['plain click selects one', [['BBB']], ['BBB']],
      ['plain click on the only selected empties', [['BBB'], ['BBB']], []],
      ['plain click on one of several keeps it alone', [['BBB'], ['DDD', ['Control']], ['BBB']], ['BBB']],
      ['ctrl toggles in and out', [['BBB', ['Control']], ['DDD', ['Control']], ['BBB', ['Control']]], ['DDD']],
      ['meta toggles like ctrl', [['BBB', ['Meta']], ['aaa', ['Meta']]], ['BBB', 'aaa']],
      ['shift selects the range', [['BBB'], ['DDD', ['Shift']]], ['BBB', 'CCC', 'DDD']],
      ['shift keeps the anchor', [['CCC'], ['1X', ['Shift']], ['DDD', ['Shift']]], ['CCC', 'DDD']],
      ['shift replaces an earlier selection', [['aaa', ['Control']], ['AAA', ['Control']], ['BBB', ['Shift']]],
        ['AAA', 'BBB']],
      ['ctrl+shift adds the range', [['aaa', ['Control']], ['BBB', ['Control']], ['DDD', ['Control', 'Shift']]],
        ['BBB', 'CCC', 'DDD', 'aaa']],
      ['shift without anchor is a plain click', [['CCC', ['Shift']], ['aaa', ['Shift']]], ['CCC', 'DDD', 'aaa']],
      ['ctrl+shift without anchor toggles and sets it', [['CCC', ['Control', 'Shift']], ['DDD', ['Shift']]],
        ['CCC', 'DDD']],
      ['an emptying click still sets the anchor', [['BBB'], ['BBB'], ['DDD', ['Shift']]], ['BBB', 'CCC', 'DDD']],
    ];
    const session = await openWith(ALERTS);
    for (const [name, steps, expected] of CASES) {
      await session.page.click('#clear-symbols-btn');
      await session.frame();
      assert.deepEqual(await selected(session), [], `${name}: cleared first`);
      for (const [symbol, modifiers] of steps) await clickSymbol(session, symbol, modifiers);
      assert.deepEqual(await selected(session), expected, name);
      assert.deepEqual(await tableSymbols(session), expected.length > 0 ? expected.slice().sort() : SYMBOLS.slice().sort(),
        `${name}: table follows`);
    }
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  it('runs a Shift range through symbols the search hides, and keeps the search on Clear', async () => {
    const session = await openWith(ALERTS);
    await clickSymbol(session, 'AAA');
    await search(session, 'd');
    assert.deepEqual(await listed(session), ['DDD']);
    await clickSymbol(session, 'DDD', ['Shift']);
    assert.deepEqual(await tableSymbols(session), ['AAA', 'BBB', 'CCC', 'DDD']);
    assert.deepEqual((await newsCalls(session)).at(-1), { symbols: ['AAA', 'BBB', 'CCC', 'DDD'], limit: 50 });
    assert.deepEqual(await listed(session), ['DDD'], 'the search still filters the list');

    const callsBefore = (await session.calls()).length;
    await session.page.click('#clear-symbols-btn');
    await session.frame();
    assert.equal(await session.page.inputValue('#symbol-search-input'), 'd');
    assert.deepEqual(await listed(session), ['DDD']);
    assert.deepEqual(await tableSymbols(session), SYMBOLS.slice().sort());
    assert.equal((await session.calls()).length, callsBefore, 'Clear fetches nothing');
    await search(session, '');
    assert.deepEqual(await listed(session), SYMBOLS);
    assert.deepEqual(await selected(session), []);
    await session.close();
  });

  it('runs the range from the first symbol when the anchor has left the list', async () => {
    const alerts = ['AAA', 'BBB', 'CCC', 'DDD', 'ZOLD'].map((symbol) => makeAlert({ symbol }));
    const session = await openWith(alerts, { ...DEFAULT_SETTINGS, max_alerts: 5 });
    await clickSymbol(session, 'ZOLD');
    await session.emit('new-alert', makeAlert({ symbol: 'EEE' }));
    await session.frame();
    assert.deepEqual(await listed(session), ['AAA', 'BBB', 'CCC', 'DDD', 'EEE'], 'ZOLD trimmed away');
    await clickSymbol(session, 'CCC', ['Shift']);
    assert.deepEqual(await selected(session), ['AAA', 'BBB', 'CCC']);
    assert.deepEqual((await newsCalls(session)).at(-1), { symbols: ['AAA', 'BBB', 'CCC'], limit: 50 });
    await session.close();
  });
});

describe('news of the selection', () => {
  let kit;

  before(async () => { kit = await PageKit.launch({ overrides: probedMainJs(['newsRender']) }); });
  after(async () => { await kit.close(); });

  async function openWith(newsAnswer) {
    const session = await kit.open({ answers: {
      get_alerts: { value: ALERTS },
      fetch_news_for_symbols: newsAnswer,
    } });
    await session.waitForStartup();
    await session.page.evaluate(() => {
      window.__probes = window.__probes || {};
      window.__probes.newsRender = [];
    });
    return session;
  }

  // The renders the selection's fetch makes itself, without the scheduler's.
  const directRenders = async (session) => (await probeRecords(session, 'newsRender'))
    .filter((render) => !render.isNew)
    .map(({ loading, articles }) => ({ loading, articles }));

  it('asks for the selected symbols in selection order, and nothing for an empty selection', async () => {
    const session = await openWith({ value: [{ article_id: 'n1' }, { article_id: 'n2' }] });
    await clickSymbol(session, 'DDD', ['Control']);
    await clickSymbol(session, 'BBB', ['Control']);
    await clickSymbol(session, 'DDD', ['Control']);
    await clickSymbol(session, 'BBB', ['Control']);
    assert.deepEqual(await newsCalls(session), [
      { symbols: ['DDD'], limit: 50 },
      { symbols: ['DDD', 'BBB'], limit: 50 },
      { symbols: ['BBB'], limit: 50 },
    ]);
    const loaded = { loading: false, articles: ['n1', 'n2'] };
    assert.deepEqual(await directRenders(session), [
      { loading: true, articles: [] }, loaded,
      { loading: true, articles: ['n1', 'n2'] }, loaded,
      { loading: true, articles: ['n1', 'n2'] }, loaded,
      { loading: false, articles: [] },
    ]);
    await session.close();
  });

  it('writes the failure and leaves the selection without news', async () => {
    const session = await openWith({ error: 'HTTP request failed: connection refused' });
    await clickSymbol(session, 'AAA');
    assert.ok(session.consoleTexts('error')
      .includes('Failed to fetch symbol news: HTTP request failed: connection refused'));
    assert.deepEqual(await directRenders(session), [
      { loading: true, articles: [] },
      { loading: false, articles: [] },
    ]);
    await session.close();
  });

  it('drops an answer that arrives for an earlier selection', async () => {
    const session = await openWith({ defer: true });
    await clickSymbol(session, 'AAA');
    await clickSymbol(session, 'BBB');
    await session.settle('fetch_news_for_symbols', { value: [{ article_id: 'late' }] });
    await session.settle('fetch_news_for_symbols', { value: [{ article_id: 'bbb-news' }] });
    assert.deepEqual(await directRenders(session), [
      { loading: true, articles: [] },
      { loading: true, articles: [] },
      { loading: false, articles: ['bbb-news'] },
    ]);

    // Cleared while a request runs: the answer is dropped and the loading state ends at once.
    await clickSymbol(session, 'CCC');
    await session.page.click('#clear-symbols-btn');
    await session.frame();
    await session.settle('fetch_news_for_symbols', { value: [{ article_id: 'too-late' }] });
    const renders = await probeRecords(session, 'newsRender');
    assert.deepEqual(renders.at(-1), { isNew: true, loading: false, articles: [] });
    assert.ok(!JSON.stringify(renders).includes('too-late'));
    assert.ok(!JSON.stringify(renders).includes('"late"'));

    // The header's Clear drops the selection too: the pane leaves its loading text at once.
    await clickSymbol(session, 'DDD');
    assert.equal(await session.page.textContent('#news-list'), 'Loading news...');
    await session.page.click('#clear-btn');
    await session.frame();
    assert.notEqual(await session.page.textContent('#news-list'), 'Loading news...');
    await session.settle('fetch_news_for_symbols', { value: [{ article_id: 'after-clear' }] });
    await session.frame();
    assert.ok(!JSON.stringify(await probeRecords(session, 'newsRender')).includes('after-clear'));
    await session.close();
  });
});

describe('symbol context menu', () => {
  let kit;

  before(async () => { kit = await PageKit.launch({ overrides: probedMainJs(['dossier']) }); });
  after(async () => { await kit.close(); });

  async function openWith(answers = {}) {
    const session = await kit.open({ answers: { get_alerts: { value: ALERTS }, ...answers } });
    await session.waitForStartup();
    await session.page.evaluate(() => {
      window.addEventListener('contextmenu', (event) => { window.__menuSuppressed = event.defaultPrevented; });
    });
    return session;
  }

  it('opens at the pointer on sidebar items and table rows, and leaves other right clicks alone', async () => {
    const session = await openWith();
    const box = await session.page.locator(item('CCC')).boundingBox();
    const x = Math.round(box.x + 7);
    const y = Math.round(box.y + 5);
    await session.page.mouse.click(x, y, { button: 'right' });
    assert.equal(await menuHidden(session), false);
    assert.equal(await session.page.evaluate(() => window.__menuSuppressed), true);
    assert.deepEqual(await session.page.$eval('#context-menu', (m) => [m.style.left, m.style.top]), [`${x}px`, `${y}px`]);
    assert.equal(await session.page.textContent('#ctx-mute'), 'Mute Symbol');

    await session.page.click('#ctx-symbol-details');
    assert.equal(await menuHidden(session), true);
    await rightClick(session, '#alert-tbody tr.alert-row-2[data-symbol="DDD"] .company-cell');
    await session.page.click('#ctx-symbol-details');
    await session.page.mouse.click(1190, 790, { button: 'right' });
    assert.equal(await menuHidden(session), true, 'no item under the pointer');
    assert.equal(await session.page.evaluate(() => window.__menuSuppressed), false);

    // Near the window's right edge the menu opens to the pointer's left, its right edge there.
    // The dossier opened above covers the right half of the window until it has slid away.
    await session.page.click('#dossier-close');
    await session.page.waitForFunction(() => document.elementFromPoint(1150, 300)?.closest('#dossier-panel') == null);
    const row = await session.page.locator('#alert-tbody tr.alert-row-1[data-symbol="aaa"]').boundingBox();
    const rowY = Math.round(row.y + 5);
    await session.page.mouse.click(1150, rowY, { button: 'right' });
    assert.deepEqual(await session.page.$eval('#context-menu', (m) => [m.getBoundingClientRect().right, m.style.top]),
      [1150, `${rowY}px`]);
    await session.page.click('#ctx-symbol-details');
    assert.deepEqual(await probeRecords(session, 'dossier'), [
      ['CCC', null, null],
      ['DDD', '2025-03-10T14:24:00Z', 5],
      ['aaa', '2025-03-10T14:25:00Z', 6],
    ]);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  // Right clicks near the window's edges, [label, viewport, target, pointer offset from the
  // target's box corner named by the anchor, which menu edges meet the pointer].
  const EDGE_CLICKS = [
    ['a table row at the right edge', { width: 1200, height: 800 }, '#alert-tbody tr.alert-row-1[data-symbol="aaa"] td:last-child',
      ['right', 4], ['right', 'top']],
    ['a table row at the right edge of a narrow window', { width: 900, height: 800 },
      '#alert-tbody tr.alert-row-2[data-symbol="aaa"] td:last-child', ['right', 2], ['right', 'top']],
    ['the lowest symbol of the sidebar in a short window', { width: 1200, height: 720 }, '#symbol-list .symbol-item:last-child',
      ['left', 10], ['left', 'bottom']],
    ['a pattern near the bottom edge', { width: 1200, height: 800 }, '#pattern-list .pattern-item:last-child',
      ['left', 10], ['left', 'bottom']],
    ['a pattern in the bottom-right corner', { width: 900, height: 800 }, 'PATTERN_CORNER', null, ['right', 'bottom']],
  ];

  for (const [label, viewport, target, offset, meets] of EDGE_CLICKS) {
    it(`opens wholly inside the window for ${label}, every entry reachable`, async () => {
      const session = await kit.open({ viewport, answers: { get_alerts: { value: ALERTS } } });
      await session.waitForStartup();
      await session.emitMany('new-pattern', ['P1', 'P2', 'P3'].map((symbol) => ({ symbol, direction: 'long',
        pattern_type: 'bull_flag', entry_price: 1, tier: 'A', timestamp: '2025-03-10T14:29:00Z' })));
      // Low panes, and the sidebar's list scrolled to its end: its last symbol near the bottom.
      await session.page.evaluate(() => {
        document.getElementById('bottom-panes').style.height = '100px';
        const list = document.getElementById('symbol-list');
        list.scrollTop = list.scrollHeight;
      });
      await session.frame();
      let x;
      let y;
      if (target === 'PATTERN_CORNER') {
        // Widen the pattern pane to the window's right edge, then click its list's lowest corner.
        await session.page.evaluate(() => {
          for (const id of ['news-pane', 'resize-handle-v']) document.getElementById(id).style.display = 'none';
        });
        const list = await session.page.locator('#pattern-list .pattern-item:last-child').boundingBox();
        [x, y] = [viewport.width - 3, Math.round(list.y + list.height / 2)];
      } else {
        const box = await session.page.locator(target).boundingBox();
        const [side, inset] = offset;
        x = Math.round(side === 'right' ? box.x + box.width - inset : box.x + inset);
        y = Math.round(box.y + box.height / 2);
      }
      await session.page.mouse.click(x, y, { button: 'right' });
      assert.equal(await menuHidden(session), false);
      const got = await session.page.evaluate(() => {
        const menu = document.getElementById('context-menu').getBoundingClientRect();
        const entries = [...document.querySelectorAll('#context-menu .context-menu-item')]
          .filter((entry) => entry.style.display !== 'none')
          .map((entry) => {
            const box = entry.getBoundingClientRect();
            return [entry.id, document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.id];
          });
        return { left: menu.left, right: menu.right, top: menu.top, bottom: menu.bottom, entries };
      });
      assert.ok(got.left >= 0 && got.top >= 0 && got.right <= viewport.width && got.bottom <= viewport.height,
        `inside the window: ${JSON.stringify(got)}`);
      assert.equal(got.entries.length, 5);
      for (const [id, hit] of got.entries) assert.equal(hit, id, `${id} reachable`);
      const [across, down] = meets;
      assert.equal(Math.round(got[across]), x, `${across} edge at the pointer`);
      assert.equal(Math.round(got[down]), y, `${down} edge at the pointer`);
      await session.close();
    });
  }

  it('passes null for a row without alert time or price', async () => {
    const session = await openWith({ get_alerts: { value: [makeAlert({ symbol: 'NOPR', timestamp: '', price: null })] } });
    await rightClick(session, '#alert-tbody tr.alert-row-1');
    await session.page.click('#ctx-symbol-details');
    assert.deepEqual(await probeRecords(session, 'dossier'), [['NOPR', null, null]]);
    await session.close();
  });

  it('offers Remove only for a symbol with a listed signal, compared exactly', async () => {
    const session = await openWith();
    for (const symbol of ['BBB', 'AAA']) {
      await session.emit('new-pattern', { symbol, direction: 'long', pattern_type: 'flag', entry_price: 1,
        tier: 'A', timestamp: '2025-03-10T14:29:00Z' });
    }
    await session.frame();
    const CASES = [
      [item('BBB'), 'none', 'block'],
      [item('AAA'), 'none', 'block'],
      [item('aaa'), 'block', 'none'],
      [item('CCC'), 'block', 'none'],
      ['#pattern-list .pattern-item[data-symbol="BBB"]', 'none', 'block'],
    ];
    for (const [selector, add, remove] of CASES) {
      await rightClick(session, selector);
      assert.deepEqual([await display(session, 'ctx-add-pattern'), await display(session, 'ctx-remove-pattern')],
        [add, remove], selector);
    }
    await session.close();
  });

  it('shows the watchlist answer on the entry for 1,000 ms and closes after the command', async () => {
    const CASES = [
      ['ctx-add-pattern', 'add_to_pattern_watchlist', 'Added!', 'Add to Pattern Watchlist',
        'Failed to add symbol to pattern watchlist:', 'aaa'],
      ['ctx-remove-pattern', 'remove_from_pattern_watchlist', 'Removed!', 'Remove from Pattern Watchlist',
        'Failed to remove symbol from pattern watchlist:', 'BBB'],
    ];
    for (const [entry, command, done, label, failure, symbol] of CASES) {
      const session = await openWith({ [command]: { defer: true } });
      await session.emit('new-pattern', { symbol: 'BBB', direction: 'long', pattern_type: 'flag', entry_price: 1,
        tier: 'A', timestamp: '2025-03-10T14:29:00Z' });
      await session.frame();
      for (const outcome of [{ value: `Symbol ${symbol} done` }, { error: 'API returned status 500 Internal Server Error: down' }]) {
        await rightClick(session, item(symbol));
        await session.page.click(`#${entry}`);
        await session.waitForCall(command, outcome.value ? 1 : 2);
        assert.equal(await menuHidden(session), false, `${entry}: open while the command runs`);
        assert.equal(await session.page.textContent(`#${entry}`), label);
        await session.settle(command, outcome);
        const shown = outcome.value ? done : 'Failed!';
        await session.page.waitForFunction(([id, text]) => document.getElementById(id).textContent === text, [entry, shown]);
        assert.equal(await menuHidden(session), true, `${entry}: closed after the command`);
        await session.advance(999);
        assert.equal(await session.page.textContent(`#${entry}`), shown);
        await session.advance(1);
        assert.equal(await session.page.textContent(`#${entry}`), label);
      }
      const calls = (await session.calls()).filter((call) => call.name === command).map((call) => call.args);
      assert.deepEqual(calls, [{ symbol }, { symbol }], 'symbol sent unchanged');
      assert.ok(session.consoleTexts('log').includes(`Symbol ${symbol} done`));
      assert.ok(session.consoleTexts('error').includes(`${failure} API returned status 500 Internal Server Error: down`));
      await session.close();
    }
  });

  it('copies the symbol, and writes a failed copy to the console', async () => {
    const session = await openWith();
    await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: kit.server.url });
    await rightClick(session, item('CCC'));
    await session.page.click('#ctx-copy');
    await session.page.waitForFunction(() => document.getElementById('context-menu').classList.contains('hidden'));
    assert.equal(await session.page.evaluate(() => navigator.clipboard.readText()), 'CCC');

    await session.page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('Write permission denied.'));
    });
    await rightClick(session, item('DDD'));
    await session.page.click('#ctx-copy');
    await session.page.waitForFunction(() => document.getElementById('context-menu').classList.contains('hidden'));
    assert.ok(session.consoleTexts('error').some((text) => text.startsWith('Failed to copy symbol:')));
    await session.close();
  });

  it('opens TradingView for the symbol and closes at once', async () => {
    const session = await openWith({ open_tradingview: { defer: true } });
    await rightClick(session, item('aaa'));
    await session.page.click('#ctx-tradingview');
    assert.equal(await menuHidden(session), true);
    assert.deepEqual((await session.calls()).filter((c) => c.name === 'open_tradingview').map((c) => c.args),
      [{ symbol: 'aaa' }]);
    await session.close();
  });

  it('logs every document click and closes the menu only from outside it', async () => {
    const session = await openWith();
    await rightClick(session, item('CCC'));
    await session.page.click('#context-menu .context-menu-separator', { force: true });
    assert.equal(await menuHidden(session), false, 'a separator leaves the menu open');
    await session.page.click('#clear-symbols-btn');
    assert.equal(await menuHidden(session), true);
    await session.page.click(`${item('BBB')} .symbol-name`);
    const lines = session.consoleTexts('log').filter((text) => text.startsWith('[DIAG] document click: '));
    assert.deepEqual(lines, [
      '[DIAG] document click: DIV#.context-menu-separator',
      '[DIAG] document click: BUTTON#clear-symbols-btn.btn btn-tiny',
      '[DIAG] document click: SPAN#.symbol-name',
    ]);
    await session.close();
  });
});

describe('muting', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('hides muted symbols from the table only, with the Unmute ({n}) button', async () => {
    const session = await kit.open({ answers: { get_alerts: { value: ALERTS } } });
    await session.waitForStartup();
    const unmute = () => session.page.$eval('#unmute-all-btn', (b) => [b.style.display, b.textContent]);
    const counts = () => session.page.$$eval('#symbol-list .symbol-count', (c) => c.map((n) => n.textContent));
    const countsBefore = await counts();
    assert.deepEqual((await unmute())[0], 'none');

    const mute = async (symbol, text) => {
      await rightClick(session, item(symbol));
      assert.equal(await session.page.textContent('#ctx-mute'), text);
      await session.page.click('#ctx-mute');
    };
    await mute('BBB', 'Mute Symbol');
    await mute('aaa', 'Mute Symbol');
    assert.deepEqual(await tableSymbols(session), ['1X', 'AAA', 'CCC', 'DDD']);
    assert.deepEqual(await unmute(), ['inline-block', 'Unmute (2)']);
    assert.deepEqual(await session.page.$$eval('#symbol-list .symbol-item.muted', (i) => i.map((n) => n.dataset.symbol)),
      ['BBB', 'aaa']);
    assert.equal(await session.page.textContent('#stat-total-count'), String(ALERTS.length));
    assert.deepEqual(await counts(), countsBefore);

    // Selected alone, a muted symbol still stays out of the table.
    await clickSymbol(session, 'BBB');
    assert.equal(await session.tbodyRowCount(), 1);
    assert.equal(await session.page.textContent('#alert-tbody .empty-state h2'), 'No alerts yet');
    assert.equal(await session.page.getAttribute('#symbol-list [data-symbol="BBB"]', 'class'),
      'symbol-item selected muted', 'the class text keeps its order whatever came first');
    await clickSymbol(session, 'BBB');

    await mute('aaa', 'Unmute Symbol');
    assert.deepEqual(await unmute(), ['inline-block', 'Unmute (1)']);
    assert.deepEqual(await tableSymbols(session), ['1X', 'AAA', 'CCC', 'DDD', 'aaa']);
    await session.page.click('#unmute-all-btn');
    assert.equal((await unmute())[0], 'none');
    assert.deepEqual(await tableSymbols(session), SYMBOLS.slice().sort());
    assert.equal(await session.page.locator('#symbol-list .symbol-item.muted').count(), 0);
    assert.equal((await session.calls()).filter((c) => c.name === 'update_settings').length, 0, 'muting saves nothing');
    await session.close();
  });
});
