// Server answers for the symbol lookups (profile, history pages, candles) and dossier helpers.
'use strict';

function makeProfile(overrides = {}) {
  return {
    company_name: 'Abcd Holdings Inc',
    sector: 'Technology',
    industry: 'Software',
    country: 'US',
    is_etf: false,
    float_shares: 8000000,
    shares_outstanding: 12000000,
    market_cap: 250000000,
    shortable_shares: 500000,
    last_reverse_split: null,
    last_reverse_split_ratio: null,
    total_alerts: 3,
    total_news: 2,
    first_alert: '2025-01-02T15:00:00Z',
    last_alert: '2025-03-10T14:29:00Z',
    ...overrides,
  };
}

function makeAlertEntry(overrides = {}) {
  return {
    timestamp: '2025-03-10T14:29:00Z',
    alert_type: 'hod_break',
    price: 4.5,
    percent_move: 12.34,
    quality_tier: 'A',
    ...overrides,
  };
}

function makeNewsEntry(overrides = {}) {
  return {
    article_id: 'n1',
    timestamp: '2025-03-10T13:00:00Z',
    source: 'benzinga',
    headline: 'Abcd wins a contract',
    ...overrides,
  };
}

// One history page: entries under listKey ('alerts' or 'articles').
function makePage(listKey, entries, { page = 1, pages = 1, total = entries.length } = {}) {
  return { page, pages, total, [listKey]: entries };
}

// count bars, newest first as the server sends them, stepSeconds apart ending at lastTs.
function makeBars(count, { lastTs = '2025-03-10T14:30:00Z', stepSeconds = 60, base = 5 } = {}) {
  const last = Date.parse(lastTs);
  const bars = [];
  for (let index = 0; index < count; index += 1) {
    const open = base + index / 10;
    const close = index % 2 === 0 ? open + 0.05 : open - 0.05;
    bars.push({
      ts: new Date(last - index * stepSeconds * 1000).toISOString(),
      open, high: Math.max(open, close) + 0.1, low: Math.min(open, close) - 0.1, close,
      volume: 1000 + index,
    });
  }
  return bars;
}

// Answers under which a dossier opening succeeds: one page of each history, no bars.
function dossierAnswers(extra = {}) {
  return {
    fetch_symbol_profile: { value: makeProfile() },
    fetch_symbol_alerts: { value: makePage('alerts', [makeAlertEntry()]) },
    fetch_symbol_news: { value: makePage('articles', [makeNewsEntry()]) },
    fetch_candles: { value: [] },
    ...extra,
  };
}

// Types a symbol into the header lookup box and presses Enter.
async function lookUp(session, text) {
  await session.page.fill('#dossier-search-input', text);
  await session.page.press('#dossier-search-input', 'Enter');
}

// Waits until the dossier shows its sections or a failure text.
async function waitForDossier(session) {
  await session.page.waitForFunction(() => {
    const loading = document.getElementById('dossier-loading');
    return loading.style.display === 'none' || loading.textContent.startsWith('Failed');
  });
}

function dossierView(session) {
  return session.page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    return {
      open: !byId('dossier-panel').classList.contains('hidden'),
      title: byId('dossier-symbol-title').textContent,
      loading: byId('dossier-loading').style.display === 'none' ? null : byId('dossier-loading').textContent,
      contentShown: byId('dossier-content').style.display !== 'none',
      profile: [...byId('dossier-profile').children].map((item) =>
        [item.querySelector('.label').textContent, item.querySelector('.value').textContent]),
      alertCount: byId('dossier-alert-count').textContent,
      newsCount: byId('dossier-news-count').textContent,
      alerts: byId('dossier-alerts').children.length,
      news: byId('dossier-news').children.length,
      moreAlerts: byId('dossier-load-more-alerts').style.display !== 'none',
      moreNews: byId('dossier-load-more-news').style.display !== 'none',
    };
  });
}

async function lookupCalls(session) {
  const names = ['fetch_symbol_profile', 'fetch_symbol_alerts', 'fetch_symbol_news', 'fetch_candles'];
  return (await session.calls()).filter((call) => names.includes(call.name));
}

module.exports = {
  makeProfile, makeAlertEntry, makeNewsEntry, makePage, makeBars, dossierAnswers, lookUp,
  waitForDossier, dossierView, lookupCalls,
};
