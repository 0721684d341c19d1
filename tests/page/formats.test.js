// Cell formats, colour thresholds and the rows of one alert, checked inside the page.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');

describe('alert cell formats', () => {
  let kit;
  let session;

  before(async () => {
    kit = await PageKit.launch();
    // New York: 04:05 UTC is five past midnight, the hour some engines print as "24".
    session = await kit.open({ timezoneId: 'America/New_York' });
    await session.waitForStartup();
  });

  after(async () => {
    await session.close();
    await kit.close();
  });

  it('names every alert kind and passes unknown kinds through', async () => {
    const cases = [
      ['hod_break', 'HOD Break', 'type-hod'], ['lod_break', 'LOD Break', 'type-lod'],
      ['volume_acceleration', 'Vol Accel', 'type-vol'], ['top_reversal', 'Top Rev', 'type-top'],
      ['bottom_reversal', 'Bot Rev', 'type-bot'], ['squeeze', 'Squeeze', 'type-sq'],
      ['micro_squeeze', 'μSQZ', 'type-msq'], ['open_momentum', 'OM', 'type-om'],
      ['fade_entry', 'Fade', 'type-fade'], ['hod_reversal', 'HODR', 'type-hod-rev'],
      ['lod_bounce', 'LODB', 'type-lod-bnc'], ['new_kind', 'new_kind', ''],
      ['toString', 'toString', ''],
    ];
    const got = await session.withModule((m, list) =>
      list.map(([kind]) => m.formatAlertType(kind)), cases);
    assert.deepEqual(got, cases.map(([, text, cls]) => ({ text, class: cls })));
  });

  it('formats times in the local zone with 24-hour clock fields', async () => {
    const cases = [
      ['formatTime', '2025-03-10T04:05:06Z', '00:05:06'],
      ['formatTime', '2025-03-11T03:59:59Z', '23:59:59'],
      ['formatTime', 'not a date', 'Invalid Date'],
      ['formatDateTime', '2025-03-10T04:05:06Z', '2025-03-10 00:05:06'],
      ['formatDateTime', 'not a date', ''],
      ['formatDateTime', '', ''],
      ['formatBarTime', '2025-03-10T16:00:00Z', '12:00:00'],
      ['formatBarTime', null, '-'],
      ['formatBarTime', '', '-'],
      ['formatReverseSplitDate', '2025-03-07T17:00:00Z', '03/07'],
      ['formatReverseSplitDate', null, '-'],
      ['formatReverseSplitDate', '', '-'],
    ];
    const got = await session.withModule((m, list) =>
      list.map(([fn, input]) => m[fn](input)), cases);
    assert.deepEqual(got, cases.map(([, , expected]) => expected));
  });

  it('maps country codes to flag images', async () => {
    const cases = [
      ['usa', '<img src="flags/us.svg" alt="US" class="flag-icon">'],
      ['US', '<img src="flags/us.svg" alt="US" class="flag-icon">'],
      ['cym', '<img src="flags/ky.svg" alt="KY" class="flag-icon">'],
      ['XYZ', ''], ['U', ''], ['', ''], [null, ''], ['<>', ''], ['"x', ''],
    ];
    const got = await session.withModule((m, list) => list.map(([code]) => m.countryToFlag(code)), cases);
    assert.deepEqual(got, cases.map(([, expected]) => expected));
  });

  it('colours volume ratio, float and reverse split at their thresholds', async () => {
    const got = await session.withModule((m) => {
      const out = {};
      for (const [volume, float] of [['orange-magenta', 'green-cyan-red'], ['yellow-red', 'green-yellow-red']]) {
        m.colorSchemes.volume = volume;
        m.colorSchemes.float = float;
        out[volume] = [1.99, 2.0, 4.99, 5.0].map(m.volumeRatioClass);
        out[float] = [null, 0, 999999, 1000000, 9999999, 10000000, 50000000, 50000001].map(m.floatClass);
      }
      m.colorSchemes.volume = 'orange-magenta';
      m.colorSchemes.float = 'green-cyan-red';
      const day = 86400000;
      const now = Date.now();
      out.split = [-day, 30 * day, 30 * day + 1, 90 * day, 90 * day + 1]
        .map((age) => m.splitClass(new Date(now - age).toISOString()))
        .concat([m.splitClass(null)]);
      return out;
    });
    assert.deepEqual(got['orange-magenta'], ['ratio-normal', 'ratio-medium-om', 'ratio-medium-om', 'ratio-high-om']);
    assert.deepEqual(got['yellow-red'], ['ratio-normal', 'ratio-medium-yr', 'ratio-medium-yr', 'ratio-high-yr']);
    assert.deepEqual(got['green-cyan-red'], ['float-normal', 'float-normal', 'float-tiny-gcr',
      'float-low-gcr', 'float-low-gcr', 'float-normal', 'float-normal', 'float-high-gcr']);
    assert.deepEqual(got['green-yellow-red'], ['float-normal', 'float-normal', 'float-tiny-gyr',
      'float-low-gyr', 'float-low-gyr', 'float-normal', 'float-normal', 'float-high-gyr']);
    assert.deepEqual(got.split, ['split-recent', 'split-recent', 'split-medium', 'split-medium',
      'split-old', 'split-old']);
  });

  it('builds the details cell from signals, break context and volumes', async () => {
    const base = { details: 'Broke high', volume: 0, alert_type: 'hod_break', alert_type_code: 'H' };
    const cases = [
      [{ break_count: 1, break_velocity: 2.25 }, 'Broke high <span class="break-count break-count-normal">#1</span>'],
      [{ break_count: 0 }, 'Broke high <span class="break-count break-count-normal">#0</span>'],
      [{ break_count: 3, break_velocity: 2.25 }, 'Broke high <span class="break-count break-count-medium">#3</span> <span class="break-velocity">2.3/min</span>'],
      [{ break_count: 5 }, 'Broke high <span class="break-count break-count-high">#5</span>'],
      [{ acceleration_ratio: 2.46 }, 'Broke high <span class="ratio-medium-yr">Accel:2.5x</span>'],
      [{ acceleration_ratio: 5 }, 'Broke high <span class="ratio-high-yr">Accel:5.0x</span>'],
      [{ acceleration_ratio: 1.99 }, 'Broke high <span class="ratio-normal">Accel:2.0x</span>'],
      [{ move_from_close: 0 }, 'Broke high <span class="positive">+0.0%close</span>'],
      [{ move_from_close: 3.42 }, 'Broke high <span class="positive">+3.4%close</span>'],
      [{ move_from_close: -1.2 }, 'Broke high <span class="negative">-1.2%close</span>'],
      [{ alert_type: 'squeeze', alert_type_code: 'S', break_count: 5, move_from_close: 1 }, 'Broke high'],
      [{ alert_type: 'open_momentum', alert_type_code: 'x', break_count: 2 }, 'Broke high <span class="break-count break-count-normal">#2</span>'],
      [{ volume: 900, volume_display: '900' }, 'Broke high <span class="bar-volume">Bar:900</span>'],
      [{ session_volume_display: '1.2M' }, 'Broke high <span class="session-volume">Ses:1.2M</span>'],
      [{ session_volume_display: '' }, 'Broke high'],
      [{ reversal_signals: ['wick', 'rsi'] }, '<span class="reversal-signals" title="Broke high">wick, rsi</span>'],
      [{ reversal_signals: [] }, 'Broke high'],
    ];
    const got = await session.withModule((m, [shared, list]) =>
      list.map(([extra]) => m.formatAlertDetails({ ...shared, ...extra })), [base, cases]);
    assert.deepEqual(got, cases.map(([, expected]) => expected));
  });

  it('chooses the news icon, colour and tooltip by age and sentiment', async () => {
    const minute = 60000;
    const cases = [
      [{ has_breaking_news: false }, null],
      [{ age: 30, news_sentiment: 0.7 }, { icon: '⚡', colour: 'rgb(34, 197, 94)' }],
      [{ age: 31, news_sentiment: 0.7 }, { icon: '📰', colour: 'rgb(22, 163, 74)' }],
      [{ age: 5, news_sentiment: -0.7 }, { icon: '⚡', colour: 'rgb(239, 68, 68)' }],
      [{ age: 45, news_sentiment: -0.9 }, { icon: '📰', colour: 'rgb(220, 38, 38)' }],
      [{ age: 5, news_sentiment: 0.69 }, { icon: '⚡', colour: 'rgb(249, 115, 22)' }],
      [{ age: 45 }, { icon: '📰', colour: 'rgb(217, 119, 6)' }],
      [{}, { icon: '⚡', colour: 'rgb(249, 115, 22)' }],
    ];
    const got = await session.withModule((m, [list, minuteMs]) => list.map(([spec]) => {
      const alert = { has_breaking_news: true, ...spec };
      if (spec.age !== undefined) alert.latest_news_ts = new Date(Date.now() - spec.age * minuteMs).toISOString();
      const markup = m.formatNewsIcon(alert);
      if (markup === '') return null;
      const holder = document.createElement('div');
      holder.innerHTML = markup;
      const icon = holder.querySelector('.news-icon');
      document.body.append(holder);
      const colour = getComputedStyle(icon).color;
      holder.remove();
      return { icon: icon.textContent, colour };
    }), [cases, minute]);
    assert.deepEqual(got, cases.map(([, expected]) => expected));
  });

  it('writes the news tooltip lines', async () => {
    const got = await session.withModule((m) => {
      const tooltip = (alert) => {
        const holder = document.createElement('div');
        holder.innerHTML = m.formatNewsIcon({ has_breaking_news: true, ...alert });
        return holder.firstElementChild.title;
      };
      return [
        tooltip({}),
        tooltip({ news_headline: 'Deal', breaking_news_keywords: ['FDA', 'AI'], news_sentiment: 0.5,
          latest_news_ts: new Date(Date.now() - 60000).toISOString() }),
        tooltip({ news_sentiment: -0.25 }),
      ];
    });
    assert.deepEqual(got, [
      'Breaking News\nBreaking news available\nNo keywords\nSentiment: 0.00',
      'Breaking News (10:29:00)\nDeal\nKeywords: FDA, AI\nSentiment: +0.50',
      'Breaking News\nBreaking news available\nNo keywords\nSentiment: -0.25',
    ]);
  });

  it('shows at most three keyword badges with their classes and each keyword whole as its tooltip', async () => {
    const got = await session.withModule((m) => [
      m.formatNewsKeywords({ has_breaking_news: true, breaking_news_keywords: ['FDA', 'Crypto', 'ai', 'AI', 'x'] }),
      m.formatNewsKeywords({ has_breaking_news: true, breaking_news_keywords: ['Prediction Market'] }),
      m.formatNewsKeywords({ has_breaking_news: false, breaking_news_keywords: ['FDA'] }),
      m.formatNewsKeywords({ has_breaking_news: true, breaking_news_keywords: [] }),
    ]);
    assert.deepEqual(got, [
      '<div class="news-keywords"><span class="news-badge news-badge-fda" title="FDA">FDA</span> '
        + '<span class="news-badge news-badge-crypto" title="Crypto">Crypto</span> '
        + '<span class="news-badge" title="ai">ai</span> +2</div>',
      '<div class="news-keywords"><span class="news-badge news-badge-pred" title="Prediction Market">'
        + 'Prediction Market</span></div>',
      '', '',
    ]);
  });

  it('builds two or three rows per alert with every cell', async () => {
    const headline120 = 'h'.repeat(120);
    const headline121 = 'k'.repeat(121);
    const alerts = [
      makeAlert({ move_percent: -0.04, vwap_distance_pct: 1.26, sector: 'Energy', industry: null,
        subscription_type: 'pro', country: 'usa', timestamp: '2025-03-10T04:05:06Z' }),
      makeAlert({ has_breaking_news: true, news_headline: headline120, news_sentiment: 0.7,
        latest_news_ts: '2025-03-10T14:00:00Z', sector: '', industry: '', data_source: null,
        company_name: null, float_display: '', country: 'XYZ' }),
      makeAlert({ has_breaking_news: true, news_headline: headline121, news_sentiment: -0.7 }),
      makeAlert({ has_breaking_news: true, news_headline: '' }),
    ];
    const got = await session.withModule((m, list) => list.map((alert) => {
      const rows = [...m.createAlertRows(alert, true).children];
      return rows.map((row) => ({
        className: row.className,
        data: { ...row.dataset },
        cells: [...row.cells].map((cell) => [cell.className, cell.textContent]),
      }));
    }), alerts);

    assert.deepEqual(got.map((rows) => rows.length), [2, 3, 3, 2]);
    const [first, second, third] = got;
    assert.equal(first[0].className, 'tier-a alert-row-1 new-row');
    assert.equal(first[1].className, 'tier-a alert-row-2 new-row');
    assert.deepEqual(first[0].data, { symbol: 'ABCD', alertTimestamp: '2025-03-10T04:05:06Z', alertPrice: '4.56' });
    assert.deepEqual(first[0].cells, [
      ['time', '00:05:06'], ['', 'HOD Break'], ['symbol', 'ABCD'],
      ['price', '$4.56 -0.0%+1.3% VWAP'], ['volume', '125K (3.2x)'],
      ['float float-low-gcr', '8.0M'], ['reverse-split split-old', '-'], ['', 'A'],
    ]);
    assert.deepEqual(first[1].cells.map(([, text]) => text), [
      '', 'usa', 'Abcd Holdings Inc', 'Energy', 'feed [pro]', 'Broke high of day Bar:125K', '', '10:28:55',
    ]);
    assert.deepEqual(second[1].cells.map(([, text]) => text).slice(1, 5), ['XYZ', '-', '-', '-']);
    assert.equal(second[0].cells[5][1], '-');
    assert.equal(second[0].cells[2][0], 'symbol has-breaking-news');
    assert.deepEqual(second[2].cells, [
      ['', ''], ['news-headline-cell news-headline-positive', `⚡ ${headline120} (10:00:00)`],
    ]);
    assert.deepEqual(third[2].cells[1], ['news-headline-cell news-headline-negative', `⚡ ${'k'.repeat(117)}...`]);
  });

  it('renders the flag image from the served flag set', async () => {
    await session.emit('new-alert', makeAlert({ country: 'usa', symbol: 'FLAG' }));
    await session.frame();
    const flag = await session.page.evaluate(async () => {
      const image = document.querySelector('tr[data-symbol="FLAG"] img.flag-icon');
      await image.decode();
      return { src: image.getAttribute('src'), width: image.naturalWidth, alt: image.alt };
    });
    assert.deepEqual(flag, { src: 'flags/us.svg', width: flag.width, alt: 'US' });
    assert.ok(flag.width > 0);
  });
});
