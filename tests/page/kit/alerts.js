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

// Alerts with the widest values the table shows: long names, large prices and volumes, every
// part of the details, breaking news with four keywords.
const WIDE_ALERTS = [
  makeAlert({
    timestamp: '2025-03-10T15:16:34Z', bar_timestamp: '2025-03-10T15:16:30Z', symbol: 'GSPY',
    alert_type: 'volume_acceleration', alert_type_code: 'V', tier_display: 'A',
    company_name: 'Gridspan Broad Market ETFs Trust Series One', sector: 'Financial',
    industry: 'Exchange Traded Fund', price: 1234.56, move_percent: -12.34, vwap_distance_pct: -10.25,
    volume: 12345678, volume_display: '12.3M', volume_ratio: 12.46, float_shares: 400000000,
    float_display: '400.0M', reverse_split_date: '2025-03-07T00:00:00Z', data_source: 'live',
    subscription_type: 'premium', details: 'Vol Accel at 1235, -12.3% on 12.5x volume',
    session_volume_display: '123.4M',
  }),
  makeAlert({
    timestamp: '2025-03-10T15:16:30Z', bar_timestamp: '2025-03-10T15:16:25Z', symbol: 'ABCDE',
    alert_type: 'hod_break', alert_type_code: 'H', tier_display: 'B', price: 123.45, move_percent: 123.4,
    vwap_distance_pct: 12.3, volume_display: '999.9K', volume_ratio: 5, break_count: 12,
    acceleration_ratio: 12.46, break_velocity: 12.34, move_from_close: -12.34,
    session_volume_display: '123.4M', details: 'HOD Break at 123.5, +123.4% on 5.0x volume',
    has_breaking_news: true, news_headline: 'Abcde Therapeutics announces positive topline results '
      + 'from its pivotal phase three trial of its lead candidate in a rare disease',
    latest_news_ts: '2025-03-10T15:10:00Z', news_sentiment: 0.8,
    breaking_news_keywords: ['Prediction Market', 'Crypto', 'FDA', 'AI'],
    company_name: 'Abcde Therapeutics Incorporated', sector: 'Healthcare', industry: 'Biotechnology',
  }),
  makeAlert({
    timestamp: '2025-03-10T15:16:20Z', symbol: 'WXYZ', alert_type: 'top_reversal', alert_type_code: 'T',
    tier_display: 'C', reversal_signals: ['wick rejection', 'volume divergence'],
    details: 'Top Rev at 4.56, +12.3% on 3.2x volume', country: 'CYM', float_shares: null, float_display: null,
  }),
];

// Alerts whose free texts hold words wider than their columns: details and a reversal signal
// without spaces, a kind the page does not know (its badge shows the server's name), a long
// keyword, company, sector and source, and a headline that is one long word.
const LONG_WORD_ALERTS = [
  makeAlert({
    timestamp: '2025-03-10T15:20:00Z', symbol: 'LONGW', alert_type: 'volume_acceleration', alert_type_code: 'V',
    details: 'Volume_acceleration_detected_at_1235', session_volume_display: '123.4M', volume_display: '12.3M',
    company_name: 'Supercalifragilisticexpialidocious_Holdings', sector: 'Financial_Services_and_Exchanges',
    industry: 'Exchange_Traded_Funds', data_source: 'consolidated_premium_feed', subscription_type: 'enterprise',
  }),
  makeAlert({
    timestamp: '2025-03-10T15:19:00Z', symbol: 'REVSG', alert_type: 'top_reversal', alert_type_code: 'T', tier_display: 'B',
    reversal_signals: ['bearish_engulfing_confirmation', 'volume divergence'],
    details: 'Top Rev at 4.56, +12.3% on 3.2x volume',
    has_breaking_news: true, news_headline: `https://news.example.com/${'press_release_'.repeat(7)}2025`,
    latest_news_ts: '2025-03-10T15:10:00Z', news_sentiment: -0.9,
    breaking_news_keywords: ['Semiconductor_supply_chain', 'Prediction Market'],
  }),
  makeAlert({
    timestamp: '2025-03-10T15:18:00Z', symbol: 'NEWK', alert_type: 'bullish_engulfing_breakout_confirmed',
    alert_type_code: 'Z', tier_display: 'C', details: 'Pattern_confirmed_on_the_one_minute_chart_at_4.56',
  }),
];

module.exports = { makeAlert, makeAlertSeries, KINDS, WIDE_ALERTS, LONG_WORD_ALERTS };
