// Sidebar filter pills, the All/Clear buttons, the float threshold and the header time range.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');

const shownSymbols = (session) =>
  session.page.$$eval('#alert-tbody tr.alert-row-1', (rows) => rows.map((r) => r.dataset.symbol).sort());
const saves = async (session) =>
  (await session.calls()).filter((call) => call.name === 'update_settings').map((call) => call.args.settings);
const pill = (session, id) => session.page.click(`#${id} + .pill`);

const FLAG_KEYS = [
  'show_hod_break', 'show_lod_break', 'show_volume_accel', 'show_top_reversal', 'show_bottom_reversal',
  'show_squeeze', 'show_micro_squeeze', 'show_open_momentum', 'show_fade_entry', 'show_hod_reversal',
  'show_lod_bounce', 'show_tier_a', 'show_tier_b', 'show_tier_c',
];

const ALERTS = [
  makeAlert({ symbol: 'TA', tier_display: 'A', alert_type: 'hod_break' }),
  makeAlert({ symbol: 'TB', tier_display: 'b', alert_type: 'hod_break' }),
  makeAlert({ symbol: 'TC', tier_display: 'C', alert_type: 'hod_break' }),
  makeAlert({ symbol: 'SQ', tier_display: 'A', alert_type: 'squeeze' }),
  makeAlert({ symbol: 'LODB', tier_display: 'A', alert_type: 'lod_bounce' }),
  makeAlert({ symbol: 'ODD', tier_display: 'Z', alert_type: 'something_else' }),
];
const ALL_SYMBOLS = ALERTS.map((alert) => alert.symbol).sort();

describe('sidebar filters', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  async function openWith(alerts) {
    const session = await kit.open({ answers: {
      get_alerts: { value: alerts },
      get_settings: { value: DEFAULT_SETTINGS },
    } });
    await session.waitForStartup();
    return session;
  }

  it('hides a kind or tier when its pill is unticked and saves that one flag off', async () => {
    const cases = [
      ['filter-tier-b', 'show_tier_b', ['TB']],
      ['filter-tier-c', 'show_tier_c', ['TC']],
      ['filter-hod', 'show_hod_break', ['TA', 'TB', 'TC']],
      ['filter-squeeze', 'show_squeeze', ['SQ']],
      ['filter-lod-bnc', 'show_lod_bounce', ['LODB']],
    ];
    for (const [id, key, hidden] of cases) {
      const session = await openWith(ALERTS);
      await pill(session, id);
      assert.equal(await session.page.isChecked(`#${id}`), false);
      assert.deepEqual(await shownSymbols(session), ALL_SYMBOLS.filter((s) => !hidden.includes(s)), id);
      await session.waitForCall('update_settings');
      const sent = await saves(session);
      assert.equal(sent.length, 1, `${id} saves once`);
      for (const flag of FLAG_KEYS) assert.equal(sent[0][flag], flag !== key, `${id}: ${flag}`);
      assert.equal(sent[0].max_float_filter, 0);
      assert.equal(await session.page.textContent('#stat-total-count'), String(ALERTS.length),
        'counters count every alert whatever the filters');

      await pill(session, id);
      assert.deepEqual(await shownSymbols(session), ALL_SYMBOLS, `${id} ticked again`);
      await session.waitForCall('update_settings', 2);
      assert.equal((await saves(session))[1][key], true);
      await session.close();
    }
  });

  it('Clear unticks every pill and All ticks them again, both resetting the float threshold', async () => {
    const session = await openWith(ALERTS);
    await pill(session, 'filter-float-10m');
    await session.page.click('#filters-clear-btn');
    assert.deepEqual(await shownSymbols(session), ['ODD'], 'only an unknown kind and tier stays');
    const boxes = () => session.page.$$eval('#filter-hod, #filter-lod, #filter-vol, #filter-om, #filter-top, '
      + '#filter-bot, #filter-squeeze, #filter-msq, #filter-fade, #filter-hod-rev, #filter-lod-bnc, '
      + '#filter-tier-a, #filter-tier-b, #filter-tier-c', (inputs) => inputs.map((input) => input.checked));
    assert.deepEqual(await boxes(), new Array(14).fill(false));
    assert.equal(await session.page.isChecked('#filter-float-off'), true);
    await session.waitForCall('update_settings', 2);
    let sent = await saves(session);
    for (const flag of FLAG_KEYS) assert.equal(sent[1][flag], false, flag);
    assert.equal(sent[1].max_float_filter, 0);

    await session.page.click('#filters-all-btn');
    assert.deepEqual(await shownSymbols(session), ALL_SYMBOLS);
    assert.deepEqual(await boxes(), new Array(14).fill(true));
    await session.waitForCall('update_settings', 3);
    sent = await saves(session);
    assert.equal(sent.length, 3);
    for (const flag of FLAG_KEYS) assert.equal(sent[2][flag], true, flag);
    assert.equal(sent[2].max_float_filter, 0);
    await session.close();
  });

  it('hides alerts above the float threshold, keeps those at it or without a float', async () => {
    const session = await openWith([
      makeAlert({ symbol: 'AT', float_shares: 10000000 }),
      makeAlert({ symbol: 'OVER', float_shares: 10000001 }),
      makeAlert({ symbol: 'NONE', float_shares: null }),
      makeAlert({ symbol: 'ZERO', float_shares: 0 }),
      makeAlert({ symbol: 'BIG', float_shares: 30000000 }),
    ]);
    const cases = [
      ['filter-float-10m', 10000000, ['AT', 'NONE', 'ZERO']],
      ['filter-float-50m', 50000000, ['AT', 'BIG', 'NONE', 'OVER', 'ZERO']],
      ['filter-float-20m', 20000000, ['AT', 'NONE', 'OVER', 'ZERO']],
      ['filter-float-off', 0, ['AT', 'BIG', 'NONE', 'OVER', 'ZERO']],
    ];
    let count = 0;
    for (const [id, value, shown] of cases) {
      await pill(session, id);
      count += 1;
      assert.deepEqual(await shownSymbols(session), shown, id);
      await session.waitForCall('update_settings', count);
      assert.equal((await saves(session))[count - 1].max_float_filter, value, id);
    }
    assert.equal((await saves(session)).length, cases.length);
    await session.close();
  });

  it('brings a dismissed float banner back when another threshold is chosen', async () => {
    const session = await openWith([makeAlert({ symbol: 'OVER', float_shares: 60000000 })]);
    const bannerShown = () => session.page.$eval('#active-filter-banner', (b) => !b.classList.contains('hidden'));
    await pill(session, 'filter-float-10m');
    assert.equal(await bannerShown(), true);
    await session.page.click('#filter-banner-dismiss');
    assert.equal(await bannerShown(), false);
    await pill(session, 'filter-float-20m');
    assert.equal(await bannerShown(), true);
    await session.close();
  });

  it('limits the table to the chosen time range without saving it', async () => {
    // The page's clock stands at 14:30:00.
    const session = await openWith([
      makeAlert({ symbol: 'NOW', timestamp: '2025-03-10T14:29:00Z' }),
      makeAlert({ symbol: 'EDGE', timestamp: '2025-03-10T14:25:00Z' }),
      makeAlert({ symbol: 'PAST5', timestamp: '2025-03-10T14:24:59Z' }),
      makeAlert({ symbol: 'PAST30', timestamp: '2025-03-10T14:00:00Z' }),
      makeAlert({ symbol: 'OLD', timestamp: '2025-03-10T12:00:00Z' }),
      makeAlert({ symbol: 'FUTURE', timestamp: '2025-03-10T14:40:00Z' }),
      makeAlert({ symbol: 'BAD', timestamp: 'not a time' }),
    ]);
    const active = () => session.page.$$eval('.time-btn.active', (buttons) => buttons.map((b) => b.dataset.range));
    const cases = [
      ['5', ['BAD', 'EDGE', 'FUTURE', 'NOW']],
      ['15', ['BAD', 'EDGE', 'FUTURE', 'NOW', 'PAST5']],
      ['60', ['BAD', 'EDGE', 'FUTURE', 'NOW', 'PAST30', 'PAST5']],
      ['0', ['BAD', 'EDGE', 'FUTURE', 'NOW', 'OLD', 'PAST30', 'PAST5']],
    ];
    for (const [range, shown] of cases) {
      await session.page.click(`.time-btn[data-range="${range}"]`);
      assert.deepEqual(await active(), [range]);
      assert.deepEqual(await shownSymbols(session), shown, `range ${range}`);
    }

    // Ages are judged when the table renders, not by a timer.
    await session.page.click('.time-btn[data-range="5"]');
    await session.advance(5 * 60 * 1000);
    assert.ok((await shownSymbols(session)).includes('NOW'), 'an alert that aged stays until the next render');
    await session.page.click('.time-btn[data-range="5"]');
    assert.ok(!(await shownSymbols(session)).includes('NOW'));
    assert.equal((await saves(session)).length, 0, 'the time range is never saved');
    await session.close();
  });
});
