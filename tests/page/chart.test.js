// The dossier chart (bars, volume, alert marker and line, timeframes, 5 s refresh) and the hover preview.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');
const { chartSpyOverrides } = require('./kit/chart_spy');
const { makeBars, dossierAnswers, lookUp, waitForDossier } = require('./kit/dossier');

// Etc/GMT+5 is UTC-5 all year: chart times are UTC seconds minus five hours.
const ZONE = 'Etc/GMT+5';
const OFFSET = -5 * 3600;
const seconds = (text) => Date.parse(text) / 1000;

const charts = (session) => session.page.evaluate(() => window.__charts);
const dossierCharts = async (session) => (await charts(session)).filter((c) => c.container === 'dossier-chart');
const status = (session) => session.page.textContent('#dossier-chart-status');
const candleCalls = async (session) =>
  (await session.calls()).filter((call) => call.name === 'fetch_candles').map((call) => call.args);

describe('dossier chart and hover preview', () => {
  let kit;

  before(async () => { kit = await PageKit.launch({ overrides: chartSpyOverrides() }); });
  after(async () => { await kit.close(); });

  async function openPage(answers = {}, options = {}) {
    const session = await kit.open({ timezoneId: ZONE, ...options, answers: dossierAnswers(answers) });
    await session.waitForStartup();
    return session;
  }

  async function waitForChart(session, count = 1) {
    await session.page.waitForFunction((n) =>
      (window.__charts || []).filter((c) => c.container === 'dossier-chart').length >= n, count);
  }

  async function openFromRow(session, selector = '#alert-tbody tr.alert-row-1') {
    await session.page.click(selector);
    await waitForDossier(session);
    await waitForChart(session);
    const list = await dossierCharts(session);
    return list[list.length - 1];
  }

  it('draws candles and volume oldest first in local time, with the alert arrow and dashed line', async () => {
    // Bars at 14:28, 14:29, 14:30 UTC; the alert at 14:29:10 is nearest the 14:29 bar.
    const bars = makeBars(3);
    const session = await openPage({
      get_alerts: { value: [makeAlert({ symbol: 'ABCD', timestamp: '2025-03-10T14:29:10Z', price: 5.15 })] },
      fetch_candles: { value: bars },
    });
    const chart = await openFromRow(session);
    assert.deepEqual((await candleCalls(session))[0], { symbol: 'ABCD', timeframe: '5s', limit: 1000 });
    assert.equal(chart.options.layout.background.color, '#131722');
    assert.equal(chart.options.layout.attributionLogo, false);
    assert.equal(chart.options.crosshair.mode, 0, 'CrosshairMode.Normal');
    assert.equal(chart.options.width, undefined, 'the chart takes its container size');
    assert.deepEqual([chart.options.timeScale.timeVisible, chart.options.timeScale.secondsVisible], [true, true]);

    const [candles, volume] = chart.series;
    assert.equal(candles.kind, 'candles');
    assert.equal(candles.options.upColor, '#26a69a');
    assert.equal(candles.options.wickDownColor, '#ef5350');
    const oldestFirst = bars.slice().reverse();
    assert.deepEqual(candles.data, oldestFirst.map((bar) => ({
      time: seconds(bar.ts) + OFFSET, open: bar.open, high: bar.high, low: bar.low, close: bar.close,
    })));
    assert.equal(candles.data[2].time, seconds('2025-03-10T09:30:00Z'), '14:30 UTC reads 09:30 on the axis');
    assert.equal(volume.kind, 'histogram');
    assert.deepEqual([volume.options.priceScaleId, volume.options.priceFormat], ['', { type: 'volume' }]);
    assert.deepEqual(chart.scaleOptions[''], { scaleMargins: { top: 0.8, bottom: 0 } });
    assert.deepEqual(volume.data.map((point) => [point.time, point.value, point.color]), oldestFirst.map((bar) => [
      seconds(bar.ts) + OFFSET, bar.volume,
      bar.close >= bar.open ? 'rgba(38, 166, 154, 0.4)' : 'rgba(239, 83, 80, 0.4)',
    ]));
    assert.deepEqual(candles.markers, [{ time: seconds('2025-03-10T14:29:00Z') + OFFSET, position: 'aboveBar',
      color: '#ff9800', shape: 'arrowDown', text: 'ALERT' }]);
    assert.deepEqual(candles.priceLines, [{ price: 5.15, color: '#ff9800', lineWidth: 1, lineStyle: 2,
      axisLabelVisible: true, title: 'Alert' }]);
    assert.equal(chart.fits, 1);
    assert.equal(await status(session), '3 bars · 5s');
    assert.equal(await session.page.locator('#dossier-chart canvas').count() > 0, true, 'the library drew');
    await session.close();
  });

  it('puts the marker on the nearest bar, the older one on a tie, the edge bar outside the range', async () => {
    const cases = [
      ['2025-03-10T14:29:30Z', '2025-03-10T14:29:00Z'],
      ['2025-03-10T14:29:31Z', '2025-03-10T14:30:00Z'],
      ['2025-03-10T14:29:29.900Z', '2025-03-10T14:29:00Z'],
      ['2025-03-10T10:00:00Z', '2025-03-10T14:28:00Z'],
      ['2025-03-11T10:00:00Z', '2025-03-10T14:30:00Z'],
    ];
    const session = await openPage({
      get_alerts: { value: cases.map(([time], index) => makeAlert({ symbol: `M${index}`, timestamp: time })) },
      fetch_candles: { value: makeBars(3) },
    });
    for (const [index, [, barTime]] of cases.entries()) {
      // The open dossier covers the table's right half: the click goes to the row itself.
      await session.page.$eval(`#alert-tbody tr.alert-row-1[data-symbol="M${index}"]`, (row) => row.click());
      await waitForChart(session, index + 1);
      const chart = (await dossierCharts(session))[index];
      assert.equal(chart.series[0].markers[0].time, seconds(barTime) + OFFSET, cases[index][0]);
    }
    await session.close();
  });

  it('draws neither marker nor line from the lookup box, and no line for a price of 0', async () => {
    const session = await openPage({
      get_alerts: { value: [makeAlert({ symbol: 'ZERO', price: 0 }), makeAlert({ symbol: 'NOPRICE', price: null })] },
      fetch_candles: { value: makeBars(3) },
    });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    await waitForChart(session, 1);
    for (const [index, symbol] of ['ZERO', 'NOPRICE'].entries()) {
      await session.page.$eval(`#alert-tbody tr.alert-row-1[data-symbol="${symbol}"]`, (row) => row.click());
      await waitForChart(session, index + 2);
    }
    const [lookup, zero, noPrice] = await dossierCharts(session);
    assert.deepEqual([lookup.series[0].markers, lookup.series[0].priceLines], [null, []]);
    assert.deepEqual([zero.series[0].markers.length, zero.series[0].priceLines], [1, []]);
    assert.deepEqual([noPrice.series[0].markers.length, noPrice.series[0].priceLines], [1, []]);
    await session.close();
  });

  it('reloads every 5 s into the same chart, keeps the view, and stops when the dossier closes', async () => {
    const first = makeBars(3);
    const second = makeBars(4, { lastTs: '2025-03-10T14:31:00Z' });
    const session = await openPage({
      get_alerts: { value: [makeAlert({ symbol: 'ABCD', price: 5.1 })] },
      fetch_candles: [{ value: first }, { value: second }, { value: [] }, { error: 'API returned status 502 Bad Gateway' }],
    });
    await openFromRow(session);
    await session.advance(4999);
    assert.equal((await candleCalls(session)).length, 1);
    await session.advance(1);
    await session.page.waitForFunction(() => window.__charts[0].series[0].setDataCalls === 2);
    let [chart] = await dossierCharts(session);
    assert.equal((await dossierCharts(session)).length, 1, 'no new chart on a refresh');
    assert.deepEqual((await candleCalls(session))[1], { symbol: 'ABCD', timeframe: '5s', limit: 1000 });
    assert.equal(chart.series[0].data.length, 4);
    assert.equal(chart.ranges.length, 1, 'the visible range is set back');
    assert.equal(chart.fits, 1, 'a refresh does not fit');
    assert.equal(chart.series[0].priceLines.length, 1, 'the line is made on the full load only');
    assert.equal(chart.series[0].markers.length, 1, 'the marker follows every load');
    assert.equal(await status(session), '4 bars · 5s');

    // An empty answer and a failure leave bars and status alone, quietly; the timer goes on.
    await session.advance(10000);
    await session.waitForCall('fetch_candles', 4);
    [chart] = await dossierCharts(session);
    assert.equal(chart.series[0].setDataCalls, 2);
    assert.equal(await status(session), '4 bars · 5s');
    assert.equal(session.consoleTexts('error').filter((t) => t.includes('chart')).length, 0);

    await session.page.click('#dossier-close');
    [chart] = await dossierCharts(session);
    assert.equal(chart.removed, true);
    await session.advance(20000);
    assert.equal((await candleCalls(session)).length, 4, 'no reload after closing');
    await session.close();
  });

  it('keeps a scrolled-back view at the same bar positions through a refresh', async () => {
    const session = await openPage({ fetch_candles: [{ value: makeBars(200) }, { value: makeBars(201) }] });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    await waitForChart(session);
    await session.advance(100);
    const visible = () => session.page.evaluate(() => window.__chartObjects[0].timeScale().getVisibleLogicalRange());
    await session.page.evaluate(() => window.__chartObjects[0].timeScale().setVisibleLogicalRange({ from: 20, to: 80 }));
    await session.advance(100);
    assert.deepEqual(await visible(), { from: 20, to: 80 });
    await session.advance(5000);
    await session.page.waitForFunction(() => window.__charts[0].series[0].setDataCalls === 2);
    await session.advance(100);
    const [chart] = await dossierCharts(session);
    assert.deepEqual(chart.ranges.pop(), { from: 20, to: 80 }, 'the refresh sets the range it read');
    assert.deepEqual(await visible(), { from: 20, to: 80 });
    assert.equal(chart.series[0].data.length, 201);
    await session.close();
  });

  it('switches timeframe at once, with the axis options of each, and keeps it for later openings', async () => {
    const session = await openPage({ fetch_candles: { value: makeBars(3) } });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    await waitForChart(session, 1);
    const cases = [['D', false, false], ['1m', true, false], ['5s', true, true]];
    for (const [index, [tf, timeVisible, secondsVisible]] of cases.entries()) {
      await session.page.click(`.chart-tf-btn[data-tf="${tf}"]`);
      await waitForChart(session, index + 2);
      const list = await dossierCharts(session);
      const chart = list[list.length - 1];
      assert.equal(list[list.length - 2].removed, true, `${tf}: the old chart is removed`);
      assert.deepEqual([chart.options.timeScale.timeVisible, chart.options.timeScale.secondsVisible],
        [timeVisible, secondsVisible], tf);
      assert.deepEqual((await candleCalls(session)).pop(), { symbol: 'ABCD', timeframe: tf, limit: 1000 });
      await session.page.waitForFunction((t) =>
        document.getElementById('dossier-chart-status').textContent === `3 bars · ${t}`, tf);
      assert.deepEqual(await session.page.$$eval('.chart-tf-btn.active', (b) => b.map((x) => x.dataset.tf)), [tf]);
    }
    await session.page.click('.chart-tf-btn[data-tf="1m"]');
    await waitForChart(session, 5);
    await session.page.click('#dossier-close');
    await lookUp(session, 'efgh');
    await waitForChart(session, 6);
    assert.deepEqual((await candleCalls(session)).pop(), { symbol: 'EFGH', timeframe: '1m', limit: 1000 });
    await session.close();
  });

  it('shows the failure or the absence of bars in the status line, without a refresh timer', async () => {
    const cases = [
      [{ error: 'API returned status 404 Not Found' }, 'Failed to load chart data', 0, true],
      [{ value: [] }, 'No bar data available', 1, false],
      [{ value: null }, 'No bar data available', 1, false],
      [{ value: { bars: [] } }, 'Failed to load chart data', 0, true],
    ];
    for (const [answer, text, created, logged] of cases) {
      const session = await openPage({ fetch_candles: answer });
      await lookUp(session, 'abcd');
      await waitForDossier(session);
      await session.page.waitForFunction((t) =>
        document.getElementById('dossier-chart-status').textContent === t, text);
      assert.equal((await dossierCharts(session)).length, created, text);
      assert.equal(session.consoleTexts('error').some((t) => t.startsWith('Failed to load chart:')), logged, text);
      await session.advance(15000);
      assert.equal((await candleCalls(session)).length, 1, `${text}: no refresh`);
      await session.close();
    }
  });

  it('drops a refresh answer that arrives after a full load replaced the chart', async () => {
    const session = await openPage({ fetch_candles: [{ value: makeBars(3) }, { defer: true }, { value: makeBars(5) }] });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    await waitForChart(session, 1);
    await session.advance(5000);
    await session.waitForCall('fetch_candles', 2);
    await session.page.click('.chart-tf-btn[data-tf="1m"]');
    await waitForChart(session, 2);
    await session.settle('fetch_candles', { value: makeBars(9) });
    await session.advance(10);
    const [old, current] = await dossierCharts(session);
    assert.equal(old.series[0].setDataCalls, 1);
    assert.equal(current.series[0].data.length, 5, 'the late answer is not drawn into the new chart');
    assert.equal(await status(session), '5 bars · 1m');
    await session.close();
  });

  describe('hover preview', () => {
    const previewShown = (session) => session.page.$eval('#chart-preview', (box) => box.style.display === 'block');
    const previews = async (session) => (await charts(session)).filter((c) => c.container === 'chart-preview-canvas');

    async function openTable(answers = {}, options = {}) {
      return openPage({
        get_alerts: { value: [makeAlert({ symbol: 'ONE' }), makeAlert({ symbol: '<b>TWO</b>' })] },
        fetch_candles: { value: makeBars(120) },
        ...answers,
      }, options);
    }

    it('appears after 500 ms of rest on a row, beside the row, with the 1m bars', async () => {
      const session = await openTable();
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.symbol');
      await session.advance(499);
      assert.equal((await candleCalls(session)).length, 0);
      await session.advance(1);
      await session.page.waitForFunction(() => document.getElementById('chart-preview').style.display === 'block');
      assert.deepEqual(await candleCalls(session), [{ symbol: 'ONE', timeframe: '1m', limit: 120 }]);
      const [chart] = await previews(session);
      assert.deepEqual([chart.options.width, chart.options.height, chart.options.handleScroll, chart.options.handleScale],
        [300, 155, false, false]);
      assert.equal(chart.options.layout.fontSize, 9);
      assert.equal(chart.series.length, 1, 'no volume');
      assert.equal(chart.series[0].data.length, 120);
      assert.equal(chart.series[0].data[0].time, seconds(makeBars(120)[119].ts) + OFFSET, 'oldest first');
      assert.equal(chart.fits, 1);
      assert.equal(await session.page.textContent('#chart-preview .chart-preview-title'), 'ONE (1m)');

      // Rows are as wide as the table: the preview goes under the alert's last row, centred on
      // the pointer (Playwright hovers the cell's middle).
      const geometry = await session.page.evaluate(() => {
        const row = document.querySelector('#alert-tbody tr.alert-row-2[data-symbol="ONE"]').getBoundingClientRect();
        const cell = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.symbol').getBoundingClientRect();
        const box = document.getElementById('chart-preview');
        return { bottom: row.bottom, pointer: cell.left + cell.width / 2,
          left: parseFloat(box.style.left), top: parseFloat(box.style.top) };
      });
      assert.ok(Math.abs(geometry.left - (geometry.pointer - 150)) <= 1, `centred on the pointer: ${geometry.left}`);
      assert.equal(geometry.top, geometry.bottom + 8);
      await session.close();
    });

    // Shows the preview for a row picked in the page and gives the row's rectangle, the top of
    // its alert's first row and the bottom of its last, and where the preview went. The row is
    // the first of kind rowClass in the table, or with low the first whose alert has no room
    // for the preview below it; pointerX is the pointer's entry.
    async function placeFor(session, { tableStyle = {}, rowClass, low = false, pointerX = 0 }) {
      const g = await session.page.evaluate(([style, kind, lowRow, x]) => {
        const table = document.getElementById('alert-tbody').closest('table');
        Object.assign(table.style, style);
        // A fixed table is never narrower than its columns.
        if (style.width) for (const head of table.tHead.rows[0].cells) head.style.width = '30px';
        const same = (a, b) => a && b && a.dataset.symbol === b.dataset.symbol && a.dataset.alertTimestamp === b.dataset.alertTimestamp;
        const span = (row) => {
          let first = row;
          while (!first.classList.contains('alert-row-1') && same(first.previousElementSibling, row)) first = first.previousElementSibling;
          let last = row;
          while (same(last.nextElementSibling, row) && !last.nextElementSibling.classList.contains('alert-row-1')) last = last.nextElementSibling;
          return { top: first.getBoundingClientRect().top, bottom: last.getBoundingClientRect().bottom };
        };
        const rows = [...document.querySelectorAll(`#alert-tbody tr.${kind}`)];
        const row = lowRow ? rows.find((r) => span(r).bottom + 196 > innerHeight && r.getBoundingClientRect().top < innerHeight)
          : rows[0];
        row.cells[row.cells.length - 1].dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: x }));
        const box = row.getBoundingClientRect();
        const alert = span(row);
        return { left: box.left, right: box.right, top: box.top, bottom: box.bottom, alertTop: alert.top, alertBottom: alert.bottom };
      }, [tableStyle, rowClass, low, pointerX]);
      await session.advance(500);
      await session.page.waitForFunction(() => document.getElementById('chart-preview').style.display === 'block');
      const placed = await session.page.$eval('#chart-preview', (box) => [parseFloat(box.style.left), parseFloat(box.style.top)]);
      return { g, placed };
    }

    const NEWS = { has_breaking_news: true, news_headline: 'Headline', latest_news_ts: '2025-03-10T14:20:00Z' };
    // [label, viewport, table style, news rows, hovered row, low, pointer x, expected [left, top] from the row]
    const PLACEMENTS = [
      ['beside a narrow row with room on its right', { width: 1200, height: 800 }, { width: '480px' }, false,
        'alert-row-1', false, 300, (g) => [g.right + 8, Math.max(8, g.top - 40)]],
      ['beside a narrow row with room only on its left', { width: 1200, height: 800 },
        { width: '300px', marginLeft: '600px' }, false, 'alert-row-1', false, 800, (g) => [g.left - 308, Math.max(8, g.top - 40)]],
      ["under a full-width first row's alert, centred on the pointer", { width: 1200, height: 800 }, {}, false,
        'alert-row-1', false, 700, (g) => [550, g.alertBottom + 8]],
      ['under the alert of a full-width second row', { width: 1200, height: 800 }, {}, false,
        'alert-row-2', false, 700, (g) => [550, g.bottom + 8]],
      ['under the headline row of an alert with news', { width: 1200, height: 800 }, {}, true,
        'alert-row-1', false, 700, (g) => [550, g.alertBottom + 8]],
      ['under a full-width row, kept inside at the right edge', { width: 1200, height: 800 }, {}, false,
        'alert-row-1', false, 1195, (g) => [892, g.alertBottom + 8]],
      ['under a full-width row, kept inside at the left edge', { width: 900, height: 800 }, {}, false,
        'alert-row-1', false, 151, (g) => [8, g.alertBottom + 8]],
      ['over the first row of an alert near the bottom', { width: 1200, height: 400 }, {}, false,
        'alert-row-1', true, 700, (g) => [550, g.alertTop - 188]],
      ['over the first row of a news alert whose headline row is hovered near the bottom', { width: 1200, height: 600 },
        {}, true, 'alert-row-3', true, 700, (g) => [550, g.alertTop - 188]],
    ];

    for (const [label, viewport, tableStyle, news, rowClass, low, pointerX, expected] of PLACEMENTS) {
      it(`is placed ${label}, wholly inside the window`, async () => {
        const many = Array.from({ length: 30 }, (_, index) => makeAlert({ symbol: `R${index}`, ...(news ? NEWS : {}) }));
        const session = await openTable({ get_alerts: { value: many } }, { viewport });
        const { g, placed } = await placeFor(session, { tableStyle, rowClass, low, pointerX });
        const hundredths = (list) => list.map((value) => Math.round(value * 100) / 100);
        assert.deepEqual(hundredths(placed), hundredths(expected(g)));
        const [left, top] = placed;
        assert.ok(left >= 0 && left + 300 <= viewport.width && top >= 0 && top + 180 <= viewport.height,
          `inside the window: ${placed}`);
        if (!tableStyle.width) {
          assert.ok(top >= g.alertBottom + 7.99 || top + 180 <= g.alertTop - 7.99,
            `clear of the alert's rows: ${top}, ${JSON.stringify(g)}`);
        }
        await session.close();
      });
    }

    it('is placed from the row now showing the alert after a render, and not shown once the alert is gone', async () => {
      const session = await openTable({ fetch_candles: { defer: true } });
      const hoverOne = () => session.page.evaluate(() => {
        const row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="ONE"]');
        row.cells[2].dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: 700 }));
        return row.getBoundingClientRect().bottom;
      });
      const before = await hoverOne();
      await session.advance(500);
      await session.waitForCall('fetch_candles');
      // A full render while the candles load: the hovered row leaves the document and the
      // alert's new row sits below the other alert's.
      await session.withModule((m) => { m.alerts.reverse(); m.renderAlerts(); });
      await session.settle('fetch_candles', { value: makeBars(120) });
      await session.page.waitForFunction(() => document.getElementById('chart-preview').style.display === 'block');
      const placed = await session.page.evaluate(() => {
        const box = document.getElementById('chart-preview');
        const row = document.querySelector('#alert-tbody tr.alert-row-2[data-symbol="ONE"]').getBoundingClientRect();
        return { at: [parseFloat(box.style.left), parseFloat(box.style.top)], bottom: row.bottom };
      });
      assert.ok(placed.bottom > before, 'the alert moved down');
      assert.deepEqual(placed.at, [550, placed.bottom + 8]);

      await session.page.mouse.click(5, 5);
      await hoverOne();
      await session.advance(500);
      await session.waitForCall('fetch_candles', 2);
      await session.withModule((m) => { m.alerts.splice(m.alerts.findIndex((a) => a.symbol === 'ONE'), 1); m.renderAlerts(); });
      await session.settle('fetch_candles', { value: makeBars(120) });
      await session.advance(10);
      assert.equal(await previewShown(session), false, 'the alert has no row any more');
      await session.close();
    });

    it('is removed when the pointer leaves the row or anything is clicked, and stays within a row', async () => {
      const session = await openTable();
      const showOn = async (symbol) => {
        await session.page.hover(`#alert-tbody tr.alert-row-1[data-symbol="${symbol}"] td.symbol`);
        await session.advance(500);
        await session.page.waitForFunction(() => document.getElementById('chart-preview').style.display === 'block');
      };
      await showOn('ONE');
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.price');
      assert.equal(await previewShown(session), true, 'another cell of the same row keeps it');
      await session.page.hover('#alert-tbody tr.alert-row-2[data-symbol="ONE"]');
      assert.equal(await previewShown(session), false, 'the second row of the same alert counts as leaving');
      assert.equal((await previews(session))[0].removed, true);

      await session.advance(500);
      await session.page.waitForFunction(() => document.getElementById('chart-preview').style.display === 'block');
      await session.page.mouse.click(5, 5);
      assert.equal(await previewShown(session), false, 'a click anywhere removes it');
      assert.equal(await session.page.$eval('#chart-preview .chart-preview-title', (t) => t.textContent), 'ONE (1m)');
      await session.close();
    });

    it('escapes the symbol, waits afresh on each entry, and never shows for a left row', async () => {
      const session = await openTable({ fetch_candles: [{ defer: true }, { value: makeBars(120) }] });
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.symbol');
      await session.advance(300);
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.price');
      await session.advance(300);
      assert.equal((await candleCalls(session)).length, 0, 'a new entry restarts the 500 ms');
      await session.advance(200);
      await session.waitForCall('fetch_candles');
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="<b>TWO</b>"] td.symbol');
      await session.settle('fetch_candles', { value: makeBars(120) });
      await session.advance(10);
      assert.equal(await previewShown(session), false, 'the answer for a left row is dropped');
      await session.advance(500);
      await session.page.waitForFunction(() => document.getElementById('chart-preview').style.display === 'block');
      const title = await session.page.$eval('#chart-preview', (box) => ({
        text: box.querySelector('.chart-preview-title').textContent, bold: box.querySelectorAll('b').length }));
      assert.deepEqual(title, { text: '<b>TWO</b> (1m)', bold: 0 });
      await session.close();
    });

    it('shows nothing for the open dossier symbol, for no bars, and logs a failed request', async () => {
      const session = await openTable({ fetch_candles: [{ value: [] }, { value: [] }, { error: 'API returned status 500 Internal Server Error' }] });
      await lookUp(session, 'one');
      await waitForDossier(session);
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.symbol');
      await session.advance(500);
      assert.equal((await candleCalls(session)).length, 1, 'only the dossier chart asked');
      await session.page.keyboard.press('Escape');
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="<b>TWO</b>"] td.symbol');
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="ONE"] td.symbol');
      await session.advance(500);
      await session.waitForCall('fetch_candles', 2);
      await session.advance(10);
      assert.equal(await previewShown(session), false, 'no bars, no preview');
      await session.page.hover('#alert-tbody tr.alert-row-1[data-symbol="<b>TWO</b>"] td.symbol');
      await session.advance(500);
      await session.waitForCall('fetch_candles', 3);
      await session.advance(10);
      assert.equal(session.consoleTexts('error').some((t) => t.startsWith('Chart preview error:')), true);
      assert.equal(await previewShown(session), false);
      await session.close();
    });
  });
});

// The real chart library, drawing: under the C locale the web view's language is "C", which is
// no language tag, and the library's axis labels must still draw.
describe('dossier chart under the C locale', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('draws the axis without a language error', async () => {
    const session = await kit.open({
      fakeClock: false,
      initScript: () => Object.defineProperty(Navigator.prototype, 'language', { get: () => 'C' }),
      answers: dossierAnswers({
        get_alerts: { value: [makeAlert({ symbol: 'ABCD', timestamp: '2025-03-10T14:29:10Z', price: 5.15 })] },
        fetch_candles: { value: makeBars(30) },
      }),
    });
    await session.waitForStartup();
    assert.equal(await session.page.evaluate(() => navigator.language), 'C');
    await session.page.click('#alert-tbody tr.alert-row-1');
    await waitForDossier(session);
    await session.page.waitForFunction(() => document.querySelectorAll('#dossier-chart canvas').length > 0);
    // A few frames, so the library has drawn its axes.
    await session.page.evaluate(() => new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 200)));
    }));
    assert.deepEqual(session.errors, []);
    await session.close();
  });
});
