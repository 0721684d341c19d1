// Markup in any server text must reach the table as text: no element, attribute or class appears.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');

const PAYLOAD = `<img src=x onerror="window.__pwned=1"><b class="evil">x</b>" onmouseover="window.__pwned=2" '`;

const TEXT_FIELDS = ['symbol', 'alert_type', 'tier_display', 'volume_display', 'float_display',
  'country', 'company_name', 'sector', 'industry', 'data_source', 'subscription_type', 'details',
  'session_volume_display', 'news_headline', 'timestamp', 'bar_timestamp', 'latest_news_ts',
  'reverse_split_date', 'alert_type_code'];
const LIST_FIELDS = ['reversal_signals', 'breaking_news_keywords'];

function hostileAlerts() {
  const base = { has_breaking_news: true, news_headline: 'ok', volume: 10, break_count: 2 };
  const alerts = TEXT_FIELDS.map((field, index) =>
    makeAlert({ ...base, symbol: `S${index}`, [field]: `${field}:${PAYLOAD}` }));
  for (const field of LIST_FIELDS) {
    alerts.push(makeAlert({ ...base, symbol: `L${field}`, [field]: [PAYLOAD, `${PAYLOAD}2`] }));
  }
  // Two of a kind so grouping shows a group head and, expanded, member rows.
  alerts.push(makeAlert({ ...base, symbol: PAYLOAD, alert_type: PAYLOAD, details: PAYLOAD }));
  alerts.push(makeAlert({ ...base, symbol: PAYLOAD, alert_type: PAYLOAD, tier_display: 'a b c' }));
  return alerts;
}

async function injectedNodes(session) {
  return session.page.evaluate(() => {
    const body = document.getElementById('alert-tbody');
    const strays = body.querySelectorAll('b, .evil, img:not(.flag-icon), [onerror], [onmouseover]');
    const classes = new Set();
    for (const node of body.querySelectorAll('*')) for (const name of node.classList) classes.add(name);
    return {
      strays: strays.length,
      pwned: window.__pwned === undefined ? null : window.__pwned,
      evilClasses: [...classes].filter((name) => /evil|onmouse|[<>"]/.test(name)),
      rows: body.rows.length,
      text: body.textContent,
    };
  });
}

describe('escaping of server texts', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('keeps markup inert in live rows, full renders and grouped rows', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    const alerts = hostileAlerts();
    await session.emitMany('new-alert', alerts);
    await session.frame();
    const live = await injectedNodes(session);
    assert.deepEqual({ strays: live.strays, pwned: live.pwned, evilClasses: live.evilClasses },
      { strays: 0, pwned: null, evilClasses: [] });
    assert.ok(live.rows >= alerts.length * 2, `rows ${live.rows}`);
    assert.ok(live.text.includes('company_name:<img src=x onerror='), 'server text shown as text');

    // Sorting forces a full render; grouping plus an expanded group adds member rows.
    await session.page.click('th[data-sort="symbol"]');
    const full = await injectedNodes(session);
    assert.equal(full.strays, 0);
    await session.page.keyboard.press('g');
    await session.page.click('.group-expand-icon');
    const grouped = await injectedNodes(session);
    assert.equal(await session.page.locator('tr.group-child').count(), 1);
    assert.deepEqual({ strays: grouped.strays, evilClasses: grouped.evilClasses, pwned: grouped.pwned },
      { strays: 0, evilClasses: [], pwned: null });
    // Give a hover or load handler every chance to fire before concluding.
    await session.page.hover('tr.alert-row-1');
    await session.advance(1000);
    assert.equal((await injectedNodes(session)).pwned, null);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  it('keeps server texts exact in data attributes and titles', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    await session.emit('new-alert', makeAlert({ symbol: PAYLOAD, timestamp: PAYLOAD, price: 1.5,
      company_name: PAYLOAD, reversal_signals: ['a'], details: PAYLOAD, alert_type: PAYLOAD,
      has_breaking_news: true, breaking_news_keywords: [PAYLOAD] }));
    await session.frame();
    const got = await session.page.evaluate(() => {
      const row = document.querySelector('#alert-tbody tr.alert-row-1');
      const row2 = row.nextElementSibling;
      return {
        data: { ...row.dataset },
        company: row2.querySelector('.company-name').title,
        signals: row2.querySelector('.reversal-signals').title,
        kind: row.querySelector('.type-badge').title,
        keyword: row2.querySelector('.news-badge').title,
      };
    });
    assert.deepEqual(got, {
      data: { symbol: PAYLOAD, alertTimestamp: PAYLOAD, alertPrice: '1.5' },
      company: PAYLOAD,
      signals: PAYLOAD,
      kind: PAYLOAD,
      keyword: PAYLOAD,
    });
    await session.close();
  });

  it('escapes the five markup characters and treats null as empty', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    const got = await session.withModule((m) => [
      m.escapeHtml(`<a href="x">Tom & Jerry's</a>`), m.escapeHtml(null), m.escapeHtml(undefined), m.escapeHtml(0),
    ]);
    assert.deepEqual(got, ['&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;', '', '', '0']);
    await session.close();
  });
});
