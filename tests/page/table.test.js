// The alert table: render limit, sorting, grouping, live inserts, row cap, pause and float banner.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS, DEFAULT_TIME } = require('./kit/browser');
const { makeAlert, makeAlertSeries } = require('./kit/alerts');

const headSymbols = (session) =>
  session.page.$$eval('#alert-tbody tr.alert-row-1:not(.group-child)', (rows) => rows.map((r) => r.dataset.symbol));
const listLength = (session) => session.withModule((m) => m.alerts.length);

describe('alert table', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  async function openWith(alerts, settings = {}) {
    const session = await kit.open({ answers: {
      get_alerts: { value: alerts },
      get_settings: { value: { ...DEFAULT_SETTINGS, ...settings } },
    } });
    await session.waitForStartup();
    return session;
  }

  it('renders the 200 newest alerts, or the first 200 groups, and whole expanded groups', async () => {
    const many = makeAlertSeries(250).map((alert, index) => ({ ...alert, symbol: `U${index}` }));
    many.push(...makeAlertSeries(30).map((alert) => ({ ...alert, symbol: 'SAME', alert_type: 'squeeze',
      timestamp: '2020-01-01T00:00:00Z' })));
    const session = await openWith(many);
    assert.equal(await session.page.locator('#alert-tbody tr.alert-row-1').count(), 200);
    assert.equal((await headSymbols(session))[0], 'U0');

    await session.page.click('th[data-sort="time"]');
    assert.equal((await headSymbols(session))[0], 'SAME', 'oldest first when ascending');
    await session.page.click('#group-alerts');
    assert.equal(await session.page.locator('#alert-tbody tr.alert-row-1').count(), 200);
    assert.equal(await session.page.textContent('#alert-tbody .group-count'), '30');
    await session.page.click('.group-expand-icon');
    assert.equal(await session.page.locator('tr.group-child').count(), 29);
    assert.equal(await session.page.textContent('.group-expand-icon'), '▾');
    await session.page.click('.group-expand-icon');
    assert.equal(await session.page.locator('tr.group-child').count(), 0);
    await session.close();
  });

  it('sorts by any column, flips on a second click, and keeps ties in list order', async () => {
    const alerts = [
      makeAlert({ symbol: 'B1', tier_display: 'B', price: 3, float_shares: null, alert_type: 'squeeze' }),
      makeAlert({ symbol: 'C1', tier_display: 'C', price: 1, float_shares: 20, alert_type: 'bottom_reversal' }),
      makeAlert({ symbol: 'A1', tier_display: 'A', price: 2, float_shares: 0, alert_type: 'volume_acceleration' }),
      makeAlert({ symbol: 'X1', tier_display: 'Z', price: 5, float_shares: 10, alert_type: 'fade_entry' }),
      makeAlert({ symbol: 'B2', tier_display: 'b', price: 4, float_shares: 30, alert_type: 'hod_break' }),
    ];
    const session = await openWith(alerts);
    const indicator = () => session.page.$$eval('th.sortable', (heads) =>
      heads.filter((h) => h.classList.contains('sorted')).map((h) => [h.dataset.sort, h.classList.contains('desc'),
        getComputedStyle(h.querySelector('.sort-icon'), '::after').content]));
    assert.deepEqual(await indicator(), [['time', true, '"▼"']]);

    const cases = [
      ['tier', ['X1', 'C1', 'B1', 'B2', 'A1'], []],
      ['tier', ['A1', 'B1', 'B2', 'C1', 'X1'], []],
      ['price', ['X1', 'B2', 'B1', 'A1', 'C1'], []],
      ['price', ['C1', 'A1', 'B1', 'B2', 'X1'], []],
      ['float', ['B2', 'C1', 'X1', 'B1', 'A1'], []],
      ['float', ['B1', 'A1', 'X1', 'C1', 'B2'], []],
      ['type', ['C1', 'X1', 'B2', 'B1', 'A1'], ['type']],
    ];
    for (const [column, expected, clicksFirst] of cases) {
      for (const extra of clicksFirst) await session.page.click(`th[data-sort="${extra}"]`);
      await session.page.click(`th[data-sort="${column}"]`);
      assert.deepEqual(await headSymbols(session), expected, `sorted by ${column}`);
    }
    assert.deepEqual(await indicator(), [['type', false, '"▲"']]);
    await session.close();
  });

  it('puts a live alert at the top whatever the sort, until the next full render', async () => {
    const session = await openWith([makeAlert({ symbol: 'HI', price: 9 }), makeAlert({ symbol: 'MID', price: 5 })]);
    await session.page.click('th[data-sort="price"]');
    await session.emit('new-alert', makeAlert({ symbol: 'LOW', price: 1 }));
    await session.frame();
    assert.deepEqual(await headSymbols(session), ['LOW', 'HI', 'MID']);
    await session.page.click('th[data-sort="price"]');
    await session.page.click('th[data-sort="price"]');
    assert.deepEqual(await headSymbols(session), ['HI', 'MID', 'LOW']);
    await session.close();
  });

  it('replaces the empty state and skips alerts the filter hides', async () => {
    const session = await openWith([], { show_tier_c: false });
    assert.equal(await session.page.textContent('#alert-tbody'), 'No alerts yetWaiting for alerts...');
    await session.emit('new-alert', makeAlert({ symbol: 'HIDDEN', tier_display: 'C' }));
    await session.frame();
    assert.equal(await session.page.textContent('#stat-total-count'), '1');
    assert.equal(await session.page.locator('#alert-tbody .empty-state').count(), 1);
    await session.emit('new-alert', makeAlert({ symbol: 'SHOWN', tier_display: 'a' }));
    await session.frame();
    assert.deepEqual(await headSymbols(session), ['SHOWN']);
    assert.equal(await session.page.locator('#alert-tbody .empty-state').count(), 0);
    await session.close();
  });

  it('caps the table body at 600 rows, cutting into the oldest alert', async () => {
    const session = await openWith([]);
    // A three-row alert at the bottom, then 299 two-row alerts: 601 rows, so the cap cuts into it.
    await session.emit('new-alert', makeAlert({ symbol: 'OLD', has_breaking_news: true, news_headline: 'n' }));
    await session.frame();
    const twoRow = makeAlertSeries(299);
    for (let start = 0; start < twoRow.length; start += 50) {
      await session.emitMany('new-alert', twoRow.slice(start, start + 50));
      await session.frame();
    }
    const shape = await session.page.evaluate(() => {
      const rows = [...document.getElementById('alert-tbody').rows];
      return {
        count: rows.length,
        old: rows.filter((row) => row.dataset.symbol === 'OLD').length,
        last: rows[rows.length - 1].className,
      };
    });
    assert.equal(shape.count, 600);
    assert.equal(shape.old, 2, 'the oldest alert keeps its first two rows');
    assert.match(shape.last, /alert-row-2/);
    assert.equal(await listLength(session), 300);

    // A burst larger than the table builds only what fits.
    await session.emitMany('new-alert', makeAlertSeries(1000));
    await session.frame();
    assert.equal(await session.tbodyRowCount(), 600);
    await session.close();
  });

  it('pauses, counts buffered alerts and puts them in front on resume', async () => {
    const session = await openWith(makeAlertSeries(4));
    const before = await headSymbols(session);
    await session.page.click('#pause-btn');
    assert.equal(await session.page.textContent('#pause-btn'), 'Resume (0)');
    assert.ok(await session.page.locator('#pause-btn.paused').count());
    await session.emitMany('new-alert', [1, 2, 3].map((n) => makeAlert({ symbol: `P${n}` })));
    await session.frame();
    assert.equal(await session.page.textContent('#pause-btn'), 'Resume (3)');
    assert.deepEqual(await headSymbols(session), before);
    assert.equal(await session.page.textContent('#stat-total-count'), '4');
    await session.page.keyboard.press('Space');
    assert.equal(await session.page.textContent('#pause-btn'), 'Pause');
    assert.equal(await session.page.locator('#pause-btn.paused').count(), 0);
    assert.deepEqual((await session.withModule((m) => m.alerts.map((a) => a.symbol))).slice(0, 3), ['P3', 'P2', 'P1']);
    assert.equal(await session.page.textContent('#stat-total-count'), '7');
    await session.close();
  });

  it('keeps the list limit on resume and bounds the buffer while the count stays true', async () => {
    const cases = [
      { limit: 1000, held: 1000, buffered: 5, shown: 'Resume (5)', length: 1000 },
      { limit: 100, held: 10, buffered: 150, shown: 'Resume (150)', length: 100 },
      { limit: 0, held: 998, buffered: 5, shown: 'Resume (5)', length: 1000 },
    ];
    for (const c of cases) {
      const held = makeAlertSeries(c.held);
      const session = await openWith(held, { max_alerts: c.limit });
      await session.page.click('#pause-btn');
      const fresh = makeAlertSeries(c.buffered).map((alert, index) => ({ ...alert, symbol: `N${index}` }));
      await session.emitMany('new-alert', fresh);
      assert.equal(await session.page.textContent('#pause-btn'), c.shown);
      assert.equal(await session.withModule((m) => m.pausedAlerts.length), Math.min(c.buffered, c.limit || 1000));
      await session.page.click('#pause-btn');
      const list = await session.withModule((m) => m.alerts.map((a) => a.symbol));
      assert.equal(list.length, c.length);
      const expected = fresh.map((a) => a.symbol).reverse().concat(held.map((a) => a.symbol)).slice(0, c.length);
      assert.deepEqual(list, expected);
      await session.close();
    }
  });

  it('reports alerts hidden by the float filter in the banner', async () => {
    const alerts = [
      makeAlert({ symbol: 'BIG1', float_shares: 10000001 }),
      makeAlert({ symbol: 'EDGE', float_shares: 10000000 }),
      makeAlert({ symbol: 'NONE', float_shares: null }),
      makeAlert({ symbol: 'ZERO', float_shares: 0 }),
    ];
    const session = await openWith(alerts, { max_float_filter: 10000000 });
    const banner = () => session.page.evaluate(() => {
      const node = document.getElementById('active-filter-banner');
      return node.classList.contains('hidden') ? null : document.getElementById('filter-banner-text').textContent;
    });
    assert.equal(await banner(), 'Float ≤10M — 1 alert hidden');
    assert.deepEqual(await headSymbols(session), ['EDGE', 'NONE', 'ZERO']);
    assert.ok(await session.page.isChecked('#filter-float-10m'));

    await session.emit('new-alert', makeAlert({ symbol: 'BIG2', float_shares: 60000000 }));
    await session.page.click('th[data-sort="symbol"]');
    assert.equal(await banner(), 'Float ≤10M — 2 alerts hidden');

    await session.page.click('#filter-banner-dismiss');
    assert.equal(await banner(), null);
    await session.page.click('th[data-sort="symbol"]');
    assert.equal(await banner(), null);
    await session.close();
  });

  it('clears the float filter from the banner and saves it', async () => {
    const alerts = [
      makeAlert({ symbol: 'BIG1', float_shares: 10000001 }),
      makeAlert({ symbol: 'EDGE', float_shares: 10000000 }),
      makeAlert({ symbol: 'NONE', float_shares: null }),
      makeAlert({ symbol: 'ZERO', float_shares: 0 }),
      makeAlert({ symbol: 'BIG2', float_shares: 60000000 }),
    ];
    const session = await openWith(alerts, { max_float_filter: 10000000 });
    const banner = () => session.page.evaluate(() =>
      document.getElementById('active-filter-banner').classList.contains('hidden'));
    await session.page.click('#filter-banner-clear');
    assert.equal(await banner(), true);
    assert.ok(await session.page.isChecked('#filter-float-off'));
    assert.equal((await headSymbols(session)).length, 5);
    await session.waitForCall('update_settings');
    const saved = (await session.calls()).find((call) => call.name === 'update_settings');
    assert.equal(saved.args.settings.max_float_filter, 0);
    await session.close();
  });
  it('lights the second row of the hovered alert', async () => {
    const session = await openWith([makeAlert({ symbol: 'ONE', tier_display: 'A' }), makeAlert({ symbol: 'TWO', tier_display: 'C' })]);
    const lit = () => session.page.$$eval('#alert-tbody tr', (rows) => rows
      .filter((row) => getComputedStyle(row.cells[0]).backgroundColor === 'rgb(22, 33, 62)')
      .map((row) => `${row.dataset.symbol}:${row.className.split(' ')[1]}`));
    await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.symbol');
    assert.deepEqual(await lit(), ['ONE:alert-row-2']);
    await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="TWO"] td.symbol');
    assert.deepEqual(await lit(), ['TWO:alert-row-1', 'TWO:alert-row-2']);
    await session.page.hover('#settings-btn');
    assert.deepEqual(await lit(), []);
    await session.close();
  });

  it('shows the hover look only on the alert under a still pointer while grouped renders move rows beneath it', async () => {
    const at = (secondsAgo) => new Date(Date.parse(DEFAULT_TIME) - secondsAgo * 1000).toISOString();
    // Tier C, so the first row shows the look too. S1 has two older alerts of its kind; S0 is
    // the only squeeze and the cheapest, so sorting by price moves only its rows.
    const held = ['S0', 'S1', 'S2', 'S3', 'S4', 'S5', 'S6', 'S7'].map((symbol, index) => makeAlert({ symbol,
      tier_display: 'C', timestamp: at(60 + index), alert_type: index === 0 ? 'squeeze' : 'hod_break',
      price: index === 0 ? 1 : 10 - index }));
    held.push(...[1, 2].map((older) => makeAlert({ symbol: 'S1', tier_display: 'C', timestamp: at(100 + older) })));
    const click = (session, selector) => session.page.$eval(selector, (node) => node.click());
    const liveAlert = async (session, symbol) => {
      await session.emit('new-alert', makeAlert({ symbol, tier_display: 'C', timestamp: at(1) }));
      await session.frame();
    };
    const cases = [
      ['a live alert of another group on top', (session) => liveAlert(session, 'NEW')],
      ['sorted by price', (session) => click(session, 'th[data-sort="price"]')],
      ['a group above expanded', (session) => click(session, '.group-expand-icon')],
      ['a group above hidden by the kind filter', (session) => click(session, '#filter-squeeze')],
    ];
    // Rows showing the hover colour or marked for it, and the rows of the alert under the point.
    const hoverState = (session, point) => session.page.evaluate(({ x, y }) => {
      const rows = [...document.getElementById('alert-tbody').rows];
      const name = (row) => `${row.dataset.symbol}:${row.className.split(' ')[1]}`;
      const lit = rows.filter((row) => row.classList.contains('row-hover-lit')
        || getComputedStyle(row.cells[0]).backgroundColor === 'rgb(22, 33, 62)').map(name);
      const under = document.elementFromPoint(x, y);
      const first = under && under.closest('#alert-tbody tr.alert-row-1');
      const expected = !first ? [] : [first, first.nextElementSibling]
        .filter((row, index) => index === 0 || (row && row.classList.contains('alert-row-2'))).map(name);
      return { lit, expected };
    }, point);
    const shown = [];
    const wanted = [];
    for (const [name, act] of cases) {
      const session = await openWith(held);
      await click(session, '#group-alerts');
      const box = await session.page.locator('#alert-tbody tr.alert-row-1[data-symbol="S4"] td.symbol').boundingBox();
      const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await session.page.mouse.move(point.x, point.y);
      assert.deepEqual(await hoverState(session, point), { lit: ['S4:alert-row-1', 'S4:alert-row-2'],
        expected: ['S4:alert-row-1', 'S4:alert-row-2'] }, `${name}: before`);
      await act(session);
      const after = await hoverState(session, point);
      assert.notDeepEqual(after.expected, ['S4:alert-row-1', 'S4:alert-row-2'], `${name}: S4 moved away`);
      shown.push([name, after.lit]);
      wanted.push([name, after.expected]);
      await session.close();
    }
    assert.deepEqual(shown, wanted);
  });

  it('keeps the grouped table equal to a full render through live alerts, sorts, filters, news, colour schemes and split dates', async () => {
    const at = (minutesAgo) => new Date(Date.parse(DEFAULT_TIME) - minutesAgo * 60000).toISOString();
    const live = (symbol, minutesAgo, fields = {}) => makeAlert({ symbol, timestamp: at(minutesAgo), ...fields });
    // 230 groups of one alert (more than the 200 shown), five groups of four with their own
    // tiers, prices and ratios, and a group whose head has news 29.5 minutes old.
    const held = makeAlertSeries(230).map((alert, index) => ({ ...alert, symbol: `U${index}`, timestamp: at(40 + index) }));
    for (let member = 0; member < 4; member += 1) {
      for (let group = 0; group < 5; group += 1) {
        held.push(live(`G${group}`, 5 + member * 6 + group, { alert_type: 'hod_break', price: 1 + group + member / 10,
          tier_display: 'ABC'[(group + member) % 3], volume_ratio: member * 2.1, float_shares: (group + 1) * 7000000,
          reverse_split_date: member === 0 ? at(60 * 24 * 40) : null, break_count: member }));
      }
    }
    held.push(live('NEWS', 4, { alert_type: 'squeeze', has_breaking_news: true, news_headline: 'Results ahead',
      latest_news_ts: at(29.5), breaking_news_keywords: ['FDA', 'AI'], news_sentiment: 0.8 }));
    held.push(live('NEWS', 35, { alert_type: 'squeeze' }));
    const session = await openWith(held);
    const page = session.page;
    const click = (selector) => page.$eval(selector, (node) => node.click());
    const expand = (symbol) => click(`.group-expand-icon[data-group-key="${symbol}:hod_break"]`);
    // Colour schemes change only through the settings dialog's Save; the stub then keeps the
    // saved record, so the next dialog shows it as the back end would.
    const saveScheme = async (select, value) => {
      const asked = (await session.callNames()).filter((name) => name === 'get_settings').length;
      await click('#settings-btn');
      await session.waitForCall('get_settings', asked + 1);
      // The dialog fills its fields once the stored settings have come back.
      await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
      await page.selectOption(select, value);
      await click('#settings-form button[type="submit"]');
      await page.waitForFunction(() => document.getElementById('settings-modal').classList.contains('hidden'));
      await page.evaluate(() => {
        const saved = window.__stub.calls.filter((call) => call.name === 'update_settings').pop();
        window.__stub.script('get_settings', { value: saved.args.settings });
      });
    };
    // Split colours follow the clock: a split date this many minutes ago at the page's time.
    const splitAgo = async (minutes) => new Date(await page.evaluate(() => Date.now()) - minutes * 60000).toISOString();
    await click('#group-alerts');
    await expand('G0');
    await expand('G2');

    // A live alert rebuilds only its own group's rows; the others stay the same nodes.
    await page.$$eval('#alert-tbody tr', (rows) => rows.forEach((row) => { row.builtBefore = true; }));
    await session.emit('new-alert', live('G3', 1, { alert_type: 'hod_break' }));
    await session.frame();
    const rebuilt = await page.$$eval('#alert-tbody tr', (rows) => rows.filter((row) => !row.builtBefore)
      .map((row) => row.dataset.symbol));
    assert.deepEqual(rebuilt, ['G3', 'G3']);

    const steps = [
      ['live alerts for expanded, collapsed, capped-off and new groups', async () => {
        await session.emitMany('new-alert', [live('G0', 0.5, { alert_type: 'hod_break', price: 2.5 }),
          live('G1', 0.4, { alert_type: 'hod_break' }), live('U225', 0.3), live('FRESH', 0.2, { tier_display: 'C' })]);
        await session.frame();
        await session.emit('new-alert', live('G2', 0.1, { alert_type: 'hod_break', price: 0.5 }));
        await session.frame();
      }],
      ['sorted by price, a live alert', async () => {
        await click('th[data-sort="price"]');
        // The cheaper alert joins its group below the head: only the count changes.
        await session.emitMany('new-alert', [live('G4', 0, { alert_type: 'hod_break', price: 9.5 }),
          live('G1', 0, { alert_type: 'hod_break', price: 0.05 })]);
        await session.frame();
      }],
      ['price ascending, a group collapsed and another expanded', async () => {
        await click('th[data-sort="price"]');
        await expand('G2');
        await expand('G3');
        await session.emit('new-alert', live('G1', 0, { alert_type: 'hod_break', price: 0.1 }));
        await session.frame();
      }],
      ['by tier with tier C hidden', async () => {
        await click('th[data-sort="tier"]');
        await click('#filter-tier-c');
        await session.emitMany('new-alert', [live('G0', 0, { alert_type: 'hod_break', tier_display: 'C' }),
          live('G4', 0, { alert_type: 'hod_break', tier_display: 'B' })]);
        await session.frame();
      }],
      ['by time with a kind hidden and tier C shown again', async () => {
        await click('th[data-sort="time"]');
        await click('#filter-squeeze');
        await click('#filter-tier-c');
        await session.emit('new-alert', live('U3', 0));
        await session.frame();
      }],
      ['a news context for a shown group', async () => {
        await click('#filter-squeeze');
        await session.emit('news-context', { symbol: 'G4', timestamp: at(0), has_breaking_news: true,
          articles: [], lookback_minutes: 60, keywords: ['FDA'], news_sentiment: -0.9 });
        await session.frame();
      }],
      ['the news now older than 30 minutes', async () => {
        await session.advance(60000);
        await session.emit('new-alert', live('U7', 0));
        await session.frame();
      }],
      ['the float colours changed in the settings', async () => {
        await saveScheme('#float-color-scheme', 'green-yellow-red');
      }],
      ['a live alert, then the volume colours changed in the settings', async () => {
        await session.emit('new-alert', live('G4', 0, { alert_type: 'hod_break', volume_ratio: 5.5 }));
        await session.frame();
        await saveScheme('#volume-color-scheme', 'yellow-red');
      }],
      ['heads whose split dates are half a minute short of 30 and 90 days', async () => {
        const day = 60 * 24;
        await session.emitMany('new-alert', [
          live('G1', 0, { alert_type: 'hod_break', reverse_split_date: await splitAgo(30 * day - 0.5) }),
          live('G3', 0, { alert_type: 'hod_break', reverse_split_date: await splitAgo(90 * day - 0.5) })]);
        await session.frame();
      }],
      ['those split dates past 30 and 90 days as the clock moves on', async () => {
        await session.advance(60000);
        await session.emit('new-alert', live('U9', 0));
        await session.frame();
      }],
    ];
    for (const [step, act] of steps) {
      await act();
      const shown = await page.$$eval('#alert-tbody tr', (rows) => rows.map((row) => row.outerHTML));
      await click('#group-alerts');
      await click('#group-alerts');
      const full = await page.$$eval('#alert-tbody tr', (rows) => rows.map((row) => row.outerHTML));
      const differs = full.findIndex((row, index) => row !== shown[index]);
      assert.equal(shown.length, full.length, `${step}: rows`);
      assert.equal(differs, -1, `${step}: row ${differs}\n${shown[differs]}\n${full[differs]}`);
    }
    await session.close();
  });

  it('keeps the sidebar list sorted with live counts and empties it on Clear', async () => {
    const session = await openWith([makeAlert({ symbol: 'MMM' })]);
    const items = () => session.page.$$eval('#symbol-list .symbol-item', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(await items(), ['MMM1']);
    await session.emitMany('new-alert', ['ZZZ', 'AAA', 'MMM', 'aaa', '123'].map((symbol) => makeAlert({ symbol })));
    await session.frame();
    assert.deepEqual(await items(), ['1231', 'AAA1', 'MMM2', 'ZZZ1', 'aaa1']);
    await session.emitMany('new-alert', [makeAlert({ symbol: 'ZZZ' }), makeAlert({ symbol: 'BBB' })]);
    await session.frame();
    assert.deepEqual(await items(), ['1231', 'AAA1', 'BBB1', 'MMM2', 'ZZZ2', 'aaa1']);
    await session.page.click('#clear-btn');
    await session.waitForCall('clear_alerts');
    await session.page.waitForFunction(() => document.getElementById('symbol-list').children.length === 0);
    assert.equal(await session.page.textContent('#stat-total-count'), '0');
    assert.equal(await session.page.textContent('#alert-tbody'), 'No alerts yetWaiting for alerts...');
    await session.close();
  });
});
