// Alerts with every optional part filled, as the heaviest rows the alert table builds.
'use strict';

const path = require('node:path');
const { makeAlertSeries } = require(path.join(__dirname, '..', '..', 'tests', 'page', 'kit', 'alerts'));

// count alerts, newest first, over 400 symbols named prefix + number; every fourth has a headline.
function richAlerts(count, prefix) {
  return makeAlertSeries(count).map((alert, index) => ({
    ...alert,
    symbol: `${prefix}${index % 400}`,
    has_breaking_news: index % 4 === 0,
    news_headline: index % 4 === 0 ? 'Company announces results ahead of expectations' : undefined,
    breaking_news_keywords: index % 4 === 0 ? ['FDA', 'AI', 'Crypto', 'x'] : undefined,
    latest_news_ts: alert.timestamp,
    reversal_signals: index % 5 === 0 ? ['wick', 'divergence'] : undefined,
    break_count: index % 6,
    acceleration_ratio: 2.5,
    break_velocity: 1.4,
    move_from_close: 3.2,
    vwap_distance_pct: 1.1,
    session_volume_display: '2.3M',
    reverse_split_date: '2025-02-01T00:00:00Z',
  }));
}

module.exports = { richAlerts };
