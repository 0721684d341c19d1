// Page start-up: subscriptions first, then one command at a time, each failure contained; merges.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');
const { paneHeaderWidths } = require('./kit/layout');

const EVENTS = ['new-alert', 'connection-status', 'audio-alert', 'new-pattern',
  'pattern-connection-status', 'new-news', 'news-connection-status', 'news-context'];
const STARTUP_COMMANDS = ['get_alerts', 'get_connection_status', 'get_pattern_connection_status',
  'get_news_connection_status', 'get_settings', 'fetch_recent_alerts', 'fetch_recent_news'];
const FAILURE_TEXTS = {
  get_alerts: 'Failed to get initial alerts:',
  get_connection_status: 'Failed to get connection status:',
  get_pattern_connection_status: 'Failed to get pattern connection status:',
  get_news_connection_status: 'Failed to get news connection status:',
  get_settings: 'Failed to get settings:',
  fetch_recent_alerts: 'Failed to fetch historical alerts:',
  fetch_recent_news: 'Failed to fetch historical news:',
};

describe('page start-up', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('subscribes all eight events, then sends the start-up commands in order', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    assert.deepEqual(await session.subscriptions(), EVENTS);
    const calls = await session.calls();
    assert.deepEqual(calls.map((c) => c.name), ['get_version', ...STARTUP_COMMANDS]);
    assert.deepEqual(calls.find((c) => c.name === 'fetch_recent_alerts').args, {});
    assert.deepEqual(calls.find((c) => c.name === 'fetch_recent_news').args, {});
    assert.equal(calls.find((c) => c.name === 'get_alerts').args, null);
    assert.equal(session.consoleTexts('log')[0], '[DIAG] Diagnostics started');
    assert.equal(await session.page.textContent('#version-badge'), 'v0.9.283 (abc1234)');
    await session.close();
  });

  it('waits for each command before sending the next', async () => {
    const session = await kit.open({ answers: { get_settings: { defer: true } } });
    await session.waitForCall('get_settings');
    assert.deepEqual((await session.callNames()).slice(-2), ['get_news_connection_status', 'get_settings']);
    await session.settle('get_settings', { value: DEFAULT_SETTINGS });
    await session.waitForStartup();
    assert.deepEqual((await session.callNames()).slice(-2), ['fetch_recent_alerts', 'fetch_recent_news']);
    await session.close();
  });

  for (const failing of STARTUP_COMMANDS) {
    it(`goes on after ${failing} fails`, async () => {
      const session = await kit.open({ answers: { [failing]: { error: 'backend down' } } });
      await session.waitForStartup();
      assert.deepEqual(await session.callNames(), ['get_version', ...STARTUP_COMMANDS]);
      const errors = session.consoleTexts('error');
      assert.ok(errors.includes(`${FAILURE_TEXTS[failing]} backend down`), errors.join('\n'));
      assert.equal(await session.page.textContent('#connection-status'), 'Disconnected');
      if (failing === 'get_settings') {
        assert.equal(await session.withModule((m) => m.currentSettings), null);
      }
      await session.close();
    });
  }

  it('shows an alert that arrives before the held alerts, then replaces the list', async () => {
    const session = await kit.open({ answers: { get_alerts: { defer: true } } });
    await session.waitForCall('get_alerts');
    await session.emit('new-alert', makeAlert({ symbol: 'EARLY' }));
    await session.frame();
    assert.equal(await session.page.textContent('#alert-tbody tr.alert-row-1 td.symbol'), 'EARLY');
    await session.settle('get_alerts', { value: [makeAlert({ symbol: 'HELD' })] });
    await session.waitForStartup();
    assert.deepEqual(await session.page.$$eval('#alert-tbody tr.alert-row-1', (rows) => rows.map((r) => r.dataset.symbol)), ['HELD']);
    await session.close();
  });

  it('merges the alert history in front, dropping only alerts already held', async () => {
    const held = makeAlert({ symbol: 'HELD', timestamp: '2025-03-10T14:00:00Z', alert_type_code: 'H' });
    const sameKey = { ...held, price: 99 };
    const otherCode = { ...held, alert_type_code: 'L', alert_type: 'lod_break' };
    const fresh = makeAlert({ symbol: 'NEW', timestamp: '2025-03-10T13:00:00Z' });
    const session = await kit.open({ answers: {
      get_alerts: { value: [held] },
      fetch_recent_alerts: { value: [sameKey, fresh, otherCode, fresh] },
    } });
    await session.waitForStartup();
    const list = await session.withModule((m) => m.alerts.map((a) => `${a.symbol}/${a.alert_type_code}/${a.price}`));
    assert.deepEqual(list, ['NEW/H/4.56', 'HELD/L/4.56', 'NEW/H/4.56', 'HELD/H/4.56']);
    assert.ok(session.consoleTexts('log').includes('Loaded 4 historical alerts from API (3 new after dedup)'));
    assert.equal(await session.page.textContent('#stat-total-count'), '4');
    await session.close();
  });

  it('merges the news history by id, or by headline without an id', async () => {
    const session = await kit.open({ answers: {
      fetch_recent_news: { value: [
        { article_id: 'a1', headline: 'one' }, { article_id: '', headline: 'two' },
        { article_id: 'live', headline: 'dup' },
      ] },
      get_settings: { defer: true },
    } });
    await session.waitForCall('get_settings');
    await session.emit('new-news', { article_id: 'live', headline: 'live one' });
    await session.settle('get_settings', { value: DEFAULT_SETTINGS });
    await session.waitForStartup();
    assert.deepEqual(await session.withModule((m) => m.newsArticles.map((a) => a.headline)), ['one', 'two', 'live one']);
    assert.ok(session.consoleTexts('log').includes('Loaded 3 historical news from API (2 new after dedup)'));
    await session.close();
  });

  it('writes no history line for empty results', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    assert.equal(session.consoleTexts('log').filter((t) => t.startsWith('Loaded ') && t.includes('historical')).length, 0);
    await session.close();
  });

  it('applies the loaded settings to filters, schemes, sounds and pane toggles', async () => {
    const cases = [
      { settings: { max_float_filter: 30000000, sound_volume: 0, show_hod_break: false, show_tier_b: false,
        filter_news_by_symbol: false, float_color_scheme: '', alert_sound: '', audio_alerts: true },
        expected: { maxFloat: 30000000, radio: 'filter-float-off', volume: 0, hod: false, tierB: false,
          newsFilter: false, patternFilter: true, floatScheme: 'green-cyan-red', sound: 'beep', audio: true } },
      { settings: { max_float_filter: 50000000, sound_volume: null, volume_color_scheme: 'yellow-red',
        filter_patterns_by_symbol: false, alert_sound: 'chime' },
        expected: { maxFloat: 50000000, radio: 'filter-float-50m', volume: 0.3, hod: true, tierB: true,
          newsFilter: true, patternFilter: false, floatScheme: 'green-cyan-red', sound: 'chime', audio: false } },
    ];
    for (const { settings, expected } of cases) {
      const session = await kit.open({ answers: { get_settings: { value: { ...DEFAULT_SETTINGS, ...settings } } } });
      await session.waitForStartup();
      const got = await session.withModule((m) => ({
        maxFloat: m.filters.max_float,
        radio: document.querySelector('input[name="float-filter"]:checked').id,
        volume: m.soundVolume,
        hod: m.filters.hod_break && document.getElementById('filter-hod').checked,
        tierB: m.filters.tier_b && document.getElementById('filter-tier-b').checked,
        newsFilter: m.filterNewsBySymbol && document.getElementById('filter-news-by-symbol').checked,
        patternFilter: m.filterPatternsBySymbol && document.getElementById('filter-patterns-by-symbol').checked,
        floatScheme: m.colorSchemes.float,
        sound: m.soundType,
        audio: m.audioEnabled,
      }));
      assert.deepEqual(got, expected);
      await session.close();
    }
  });

  it('applies saved pane sizes within sane bounds', async () => {
    // A pane is never narrower than its header's one line (h: those widths).
    const cases = [
      [{ bottom_panes_height: 300, pattern_pane_ratio: 0.5 }, () => ({ height: 300, pattern: 600, news: 600 })],
      [{ bottom_panes_height: 5000, pattern_pane_ratio: 5 }, (h) => ({ height: 600, pattern: 1200 - h.news, news: h.news })],
      [{ bottom_panes_height: 20, pattern_pane_ratio: -1 }, () => ({ height: 100, pattern: 400, news: 800 })],
      [{ bottom_panes_height: 0, pattern_pane_ratio: 0 }, () => ({ height: 200, pattern: 400, news: 800 })],
      [{ bottom_panes_height: null, pattern_pane_ratio: 0.001 },
        (h) => ({ height: 200, pattern: h.pattern, news: 1200 - h.pattern })],
    ];
    for (const [sizes, expected] of cases) {
      const session = await kit.open({ viewport: { width: 1204, height: 900 },
        answers: { get_settings: { value: { ...DEFAULT_SETTINGS, ...sizes } } } });
      await session.waitForStartup();
      const got = await session.page.evaluate(() => ({
        height: Math.round(document.getElementById('bottom-panes').getBoundingClientRect().height),
        pattern: Math.round(document.querySelector('.pattern-pane').getBoundingClientRect().width),
        news: Math.round(document.getElementById('news-pane').getBoundingClientRect().width),
      }));
      const [pattern, news] = await session.page.evaluate(paneHeaderWidths);
      const headers = { pattern, news };
      assert.ok(headers.pattern > 100 && headers.news > 100, JSON.stringify(headers));
      assert.deepEqual(got, expected(headers), JSON.stringify(sizes));
      await session.close();
    }
  });
});
