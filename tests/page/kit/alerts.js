// Alert records for page tests and benchmarks, shaped as the back end sends them.
'use strict';

const KINDS = [
  ['hod_break', 'H'], ['lod_break', 'L'], ['volume_acceleration', 'V'], ['top_reversal', 'T'],
  ['bottom_reversal', 'B'], ['squeeze', 'S'], ['micro_squeeze', 'M'], ['open_momentum', 'O'],
  ['fade_entry', 'F'], ['hod_reversal', 'R'], ['lod_bounce', 'U'],
];

// One complete alert; overrides replace or add keys.
function makeAlert(overrides = {}) {
  return {
    timestamp: '2025-03-10T14:29:00Z',
    symbol: 'ABCD',
    alert_type: 'hod_break',
    alert_type_display: 'HOD Break',
    alert_type_code: 'H',
    tier: 'A',
    tier_display: 'A',
    price: 4.56,
    move_percent: 12.34,
    move_amount: 0.5,
    volume: 125000,
    volume_display: '125K',
    volume_ratio: 3.21,
    float_shares: 8000000,
    float_display: '8.0M',
    short_percent: null,
    market_cap_display: null,
    country: 'US',
    company_name: 'Abcd Holdings Inc',
    sector: 'Technology',
    industry: 'Software',
    data_source: 'feed',
    details: 'Broke high of day',
    recommendation: 'TAKE',
    confidence_score: 0.8,
    historical_win_rate: null,
    sample_size: null,
    reasoning: '',
    bar_timestamp: '2025-03-10T14:28:55Z',
    reverse_split_date: null,
    has_breaking_news: false,
    ...overrides,
  };
}

// n alerts, newest first, spread over kinds, tiers and symbols.
function makeAlertSeries(count, { start = Date.parse('2025-03-10T14:29:00Z'), stepMs = 1000 } = {}) {
  const list = [];
  for (let index = 0; index < count; index += 1) {
    const [kind, code] = KINDS[index % KINDS.length];
    list.push(makeAlert({
      timestamp: new Date(start - index * stepMs).toISOString(),
      symbol: `SY${index % 37}`,
      alert_type: kind,
      alert_type_code: code,
      tier_display: 'ABC'[index % 3],
      price: 1 + (index % 50) / 10,
      float_shares: 500000 + (index % 9) * 9000000,
      volume_ratio: (index % 8) * 0.9,
    }));
  }
  return list;
}

module.exports = { makeAlert, makeAlertSeries, KINDS };
