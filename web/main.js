// The page's script: bridge to the back end, page state, alert rows and table, render scheduler, start-up.

// ===== Constants =====

const EVENT_NEW_ALERT = 'new-alert';
const EVENT_CONNECTION_STATUS = 'connection-status';
const EVENT_AUDIO_ALERT = 'audio-alert';
const EVENT_NEW_PATTERN = 'new-pattern';
const EVENT_PATTERN_CONNECTION_STATUS = 'pattern-connection-status';
const EVENT_NEW_NEWS = 'new-news';
const EVENT_NEWS_CONNECTION_STATUS = 'news-connection-status';
const EVENT_NEWS_CONTEXT = 'news-context';

const CLASS_HIDDEN = 'hidden';
const CLASS_NEW_ROW = 'new-row';
const CLASS_PAUSED = 'paused';
const CLASS_SORTED = 'sorted';
const CLASS_DESC = 'desc';
const CLASS_GROUPED = 'grouped';
const CLASS_DRAGGING = 'dragging';
const CLASS_HIDING = 'hiding';
const CLASS_HOVER_LIT = 'row-hover-lit';

const MAX_RENDERED_ALERTS = 200;
const MAX_TABLE_ROWS = 3 * MAX_RENDERED_ALERTS;
const DEFAULT_LIST_LIMIT = 1000;
const NEW_ROW_FLASH_MS = 1000;
const NEWS_CONTEXT_MAX_AGE_MS = 60 * 60 * 1000;
const FRESH_NEWS_MINUTES = 30;
const HEADLINE_MAX_LENGTH = 120;
const SLOW_RENDER_MS = 50;
const DIAG_REPORT_INTERVAL_MS = 10000;
const DIAG_HEARTBEAT_INTERVAL_MS = 200;
const DIAG_BLOCKED_THRESHOLD_MS = 500;
const STARTUP_TIP_MS = 8000;
const STARTUP_TIP_FADE_MS = 300;
const PANE_MIN_PX = 100;
const PANE_MAX_HEIGHT_PX = 600;
const RESIZE_HANDLE_PX = 4;

const SECTION_ORDER = ['symbols', 'stats', 'alerts', 'news', 'patterns'];

const ALERT_TYPES = {
  hod_break: { text: 'HOD Break', class: 'type-hod' },
  lod_break: { text: 'LOD Break', class: 'type-lod' },
  volume_acceleration: { text: 'Vol Accel', class: 'type-vol' },
  top_reversal: { text: 'Top Rev', class: 'type-top' },
  bottom_reversal: { text: 'Bot Rev', class: 'type-bot' },
  squeeze: { text: 'Squeeze', class: 'type-sq' },
  micro_squeeze: { text: 'μSQZ', class: 'type-msq' },
  open_momentum: { text: 'OM', class: 'type-om' },
  fade_entry: { text: 'Fade', class: 'type-fade' },
  hod_reversal: { text: 'HODR', class: 'type-hod-rev' },
  lod_bounce: { text: 'LODB', class: 'type-lod-bnc' },
};

// Kind filter flags in the order the filter tests them.
const KIND_FILTER_ORDER = ['hod_break', 'lod_break', 'volume_acceleration', 'top_reversal',
  'bottom_reversal', 'squeeze', 'micro_squeeze', 'open_momentum', 'fade_entry', 'hod_reversal',
  'lod_bounce'];

const COUNTRY_ALPHA3 = {
  USA: 'US', GBR: 'GB', CAN: 'CA', CHN: 'CN', JPN: 'JP', DEU: 'DE', FRA: 'FR', AUS: 'AU',
  IND: 'IN', BRA: 'BR', KOR: 'KR', MEX: 'MX', ITA: 'IT', ESP: 'ES', NLD: 'NL', CHE: 'CH',
  SWE: 'SE', NOR: 'NO', DNK: 'DK', FIN: 'FI', IRL: 'IE', ISR: 'IL', SGP: 'SG', HKG: 'HK',
  TWN: 'TW', NZL: 'NZ', ZAF: 'ZA', RUS: 'RU', POL: 'PL', BEL: 'BE', AUT: 'AT', PRT: 'PT',
  GRC: 'GR', CZE: 'CZ', HUN: 'HU', TUR: 'TR', THA: 'TH', MYS: 'MY', IDN: 'ID', PHL: 'PH',
  VNM: 'VN', ARE: 'AE', SAU: 'SA', ARG: 'AR', CHL: 'CL', COL: 'CO', PER: 'PE', LUX: 'LU',
  BMU: 'BM', CYM: 'KY',
};

const KEYWORD_BADGE_CLASSES = {
  FDA: 'news-badge-fda',
  Crypto: 'news-badge-crypto',
  AI: 'news-badge-ai',
  'Prediction Market': 'news-badge-pred',
};

const TIER_SORT_RANK = { A: 1, B: 2, C: 3 };

// ===== Bridge =====

const bridge = window.__bridge;

function invoke(name, args) {
  return args === undefined ? bridge.core.invoke(name) : bridge.core.invoke(name, args);
}

function listen(name, handler) {
  return bridge.event.listen(name, handler);
}

// ===== State =====

const byId = (id) => document.getElementById(id);

const alertTbody = byId('alert-tbody');
const connectionStatus = byId('connection-status');
const alwaysOnTopCheckbox = byId('always-on-top');
const groupAlertsCheckbox = byId('group-alerts');
const pauseBtn = byId('pause-btn');
const clearBtn = byId('clear-btn');
const settingsBtn = byId('settings-btn');
const reconnectBtn = byId('reconnect-btn');
const settingsModal = byId('settings-modal');
const settingsForm = byId('settings-form');
const settingsClose = byId('settings-close');
const settingsCancel = byId('settings-cancel');
const apiKeyInput = byId('api-key');
const apikeyToggle = byId('apikey-toggle');
const minTierSelect = byId('min-tier');
const maxAlertsInput = byId('max-alerts');
const audioAlertsCheckbox = byId('audio-alerts');
const floatColorSchemeSelect = byId('float-color-scheme');
const volumeColorSchemeSelect = byId('volume-color-scheme');
const alertSoundSelect = byId('alert-sound');
const soundVolumeSlider = byId('sound-volume');
const volumeDisplay = byId('volume-display');
const testSoundBtn = byId('test-sound-btn');
const apiUrlInput = byId('api-url');
const protocolSelect = byId('protocol');
const quicUrlInput = byId('quic-url');
const filterBanner = byId('active-filter-banner');
const filterBannerText = byId('filter-banner-text');
const filterBannerClear = byId('filter-banner-clear');
const filterBannerDismiss = byId('filter-banner-dismiss');
const filterHodCheckbox = byId('filter-hod');
const filterLodCheckbox = byId('filter-lod');
const filterVolCheckbox = byId('filter-vol');
const filterTopCheckbox = byId('filter-top');
const filterBotCheckbox = byId('filter-bot');
const filterSqueezeCheckbox = byId('filter-squeeze');
const filterMsqCheckbox = byId('filter-msq');
const filterFadeCheckbox = byId('filter-fade');
const filterHodRevCheckbox = byId('filter-hod-rev');
const filterLodBncCheckbox = byId('filter-lod-bnc');
const filterOmCheckbox = byId('filter-om');
const filterTierACheckbox = byId('filter-tier-a');
const filterTierBCheckbox = byId('filter-tier-b');
const filterTierCCheckbox = byId('filter-tier-c');
const symbolList = byId('symbol-list');
const clearSymbolsBtn = byId('clear-symbols-btn');
const symbolSearchInput = byId('symbol-search-input');
const filtersAllBtn = byId('filters-all-btn');
const filtersClearBtn = byId('filters-clear-btn');
const unmuteAllBtn = byId('unmute-all-btn');
const contextMenu = byId('context-menu');
const ctxMute = byId('ctx-mute');
const ctxTradingView = byId('ctx-tradingview');
const ctxCopy = byId('ctx-copy');
const ctxSymbolDetails = byId('ctx-symbol-details');
const ctxAddPattern = byId('ctx-add-pattern');
const ctxRemovePattern = byId('ctx-remove-pattern');
const dossierPanel = byId('dossier-panel');
const dossierSymbolTitle = byId('dossier-symbol-title');
const dossierClose = byId('dossier-close');
const dossierLoading = byId('dossier-loading');
const dossierContent = byId('dossier-content');
const dossierProfile = byId('dossier-profile');
const dossierAlerts = byId('dossier-alerts');
const dossierAlertCount = byId('dossier-alert-count');
const dossierNews = byId('dossier-news');
const dossierNewsCount = byId('dossier-news-count');
const dossierLoadMoreAlerts = byId('dossier-load-more-alerts');
const dossierLoadMoreNews = byId('dossier-load-more-news');
const dossierSearchInput = byId('dossier-search-input');
const statHodCount = byId('stat-hod-count');
const statLodCount = byId('stat-lod-count');
const statVolCount = byId('stat-vol-count');
const statTopCount = byId('stat-top-count');
const statBotCount = byId('stat-bot-count');
const statSqCount = byId('stat-sq-count');
const statMsqCount = byId('stat-msq-count');
const statFadeCount = byId('stat-fade-count');
const statHodRevCount = byId('stat-hod-rev-count');
const statLodBncCount = byId('stat-lod-bnc-count');
const statOmCount = byId('stat-om-count');
const statTotalCount = byId('stat-total-count');
const patternList = byId('pattern-list');
const patternConnectionStatus = byId('pattern-connection-status');
const filterPatternsBySymbolCheckbox = byId('filter-patterns-by-symbol');
const newsList = byId('news-list');
const newsConnectionStatus = byId('news-connection-status');
const pauseNewsCheckbox = byId('pause-news');
const filterNewsBySymbolCheckbox = byId('filter-news-by-symbol');
const newsPane = byId('news-pane');
const bottomPanes = byId('bottom-panes');
const resizeHandleH = byId('resize-handle-h');
const resizeHandleV = byId('resize-handle-v');
const newsModal = byId('news-modal');
const newsModalHeadline = byId('news-modal-headline');
const newsModalSource = byId('news-modal-source');
const newsModalSymbols = byId('news-modal-symbols');
const newsModalTime = byId('news-modal-time');
const newsModalContent = byId('news-modal-content');
const newsModalUrl = byId('news-modal-url');
const newsModalClose = byId('news-modal-close');

// Kind and tier checkboxes by filter flag, so settings, filters and boxes stay in step.
const FILTER_CHECKBOXES = {
  hod_break: filterHodCheckbox,
  lod_break: filterLodCheckbox,
  volume_acceleration: filterVolCheckbox,
  top_reversal: filterTopCheckbox,
  bottom_reversal: filterBotCheckbox,
  squeeze: filterSqueezeCheckbox,
  micro_squeeze: filterMsqCheckbox,
  open_momentum: filterOmCheckbox,
  fade_entry: filterFadeCheckbox,
  hod_reversal: filterHodRevCheckbox,
  lod_bounce: filterLodBncCheckbox,
  tier_a: filterTierACheckbox,
  tier_b: filterTierBCheckbox,
  tier_c: filterTierCCheckbox,
};

// Setting key of each filter flag.
const FILTER_SETTING_KEYS = {
  hod_break: 'show_hod_break',
  lod_break: 'show_lod_break',
  volume_acceleration: 'show_volume_accel',
  top_reversal: 'show_top_reversal',
  bottom_reversal: 'show_bottom_reversal',
  squeeze: 'show_squeeze',
  micro_squeeze: 'show_micro_squeeze',
  open_momentum: 'show_open_momentum',
  fade_entry: 'show_fade_entry',
  hod_reversal: 'show_hod_reversal',
  lod_bounce: 'show_lod_bounce',
  tier_a: 'show_tier_a',
  tier_b: 'show_tier_b',
  tier_c: 'show_tier_c',
};

let alerts = [];
let currentSettings = null;
let audioEnabled = true;
const filters = {
  hod_break: true, lod_break: true, volume_acceleration: true, top_reversal: true,
  bottom_reversal: true, squeeze: true, micro_squeeze: true, fade_entry: true,
  hod_reversal: true, lod_bounce: true, open_momentum: true,
  tier_a: true, tier_b: true, tier_c: true,
  max_float: 0,
};
let bannerDismissed = false;
const colorSchemes = { float: 'green-cyan-red', volume: 'orange-magenta' };
let symbolCounts = new Map();
let selectedSymbols = new Set();
let lastClickedSymbol = null;
let symbolSearchQuery = '';
let timeRangeMinutes = 0;
const mutedSymbols = new Set();
let contextMenuSymbol = null;
let contextMenuAlertTimestamp = null;
let contextMenuAlertPrice = null;
const newsContextCache = new Map();
let isPaused = false;
let pausedAlerts = [];
let groupingEnabled = false;
let sortColumn = 'time';
let sortDirection = 'desc';
let soundType = 'beep';
let soundVolume = 0.3;
let patternAlerts = [];
let newsArticles = [];
let selectedNewsItem = null;
let isNewsPaused = false;
let pausedNewsArticles = [];
let symbolNewsArticles = [];
let isLoadingSymbolNews = false;
let filterNewsBySymbol = true;
let filterPatternsBySymbol = true;

// Alerts that arrived during a pause; the buffer keeps no more than the list can hold,
// while the count shown on the button is every alert that arrived.
let pausedAlertCount = 0;

const _renderDirty = { alerts: false, symbols: false, stats: false, news: false, patterns: false };
let _renderRafId = null;
// Live alerts waiting for the next frame's incremental insert, oldest first.
let _pendingInserts = [];

let _diagEventCount = 0;
let _diagLastReport = performance.now();
let _diagLastHeartbeat = performance.now();
let _diagHeartbeatId = null;

// ===== Formatting =====

function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (ch) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[ch]);
}

function textOf(value) {
  return value === null || value === undefined ? '' : String(value);
}

function isPresent(value) {
  return value !== null && value !== undefined;
}

function isFilledText(value) {
  return isPresent(value) && String(value) !== '';
}

function pad2(number) {
  return number < 10 ? `0${number}` : String(number);
}

function parseTime(text) {
  if (typeof text !== 'string' || text === '') return NaN;
  return Date.parse(text);
}

function withSign(value, digits) {
  const number = Number(value);
  return (number >= 0 ? '+' : '') + number.toFixed(digits);
}

function formatAlertType(type) {
  const known = Object.prototype.hasOwnProperty.call(ALERT_TYPES, type) ? ALERT_TYPES[type] : null;
  return known ? { text: known.text, class: known.class } : { text: textOf(type), class: '' };
}

// Built from the clock fields: some engines print "24" for the hour after midnight.
function formatTime(text) {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return 'Invalid Date';
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

function formatDateTime(text) {
  const time = parseTime(text);
  if (Number.isNaN(time)) return '';
  const date = new Date(time);
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} `
    + `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

function formatReverseSplitDate(text) {
  const time = parseTime(text);
  if (Number.isNaN(time)) return '-';
  const date = new Date(time);
  return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

function formatBarTime(text) {
  return isFilledText(text) ? formatTime(text) : '-';
}

function countryToFlag(country) {
  if (!isFilledText(country)) return '';
  let code = String(country).toUpperCase();
  if (code.length === 3 && Object.prototype.hasOwnProperty.call(COUNTRY_ALPHA3, code)) {
    code = COUNTRY_ALPHA3[code];
  }
  if (!/^[A-Z]{2}$/.test(code)) return '';
  const lower = code.toLowerCase();
  return `<img src="flags/${escapeHtml(lower)}.svg" alt="${escapeHtml(code)}" class="flag-icon">`;
}

function isBreakAlert(alert) {
  return ['H', 'L', 'O'].includes(alert.alert_type_code)
    || ['hod_break', 'lod_break', 'open_momentum'].includes(alert.alert_type);
}

function tieredClass(value, high, medium, classes) {
  if (value >= high) return classes[0];
  if (value >= medium) return classes[1];
  return classes[2];
}

function formatAlertDetails(alert) {
  const parts = [];
  const signals = Array.isArray(alert.reversal_signals) ? alert.reversal_signals : [];
  if (signals.length > 0) {
    parts.push(`<span class="reversal-signals" title="${escapeHtml(alert.details)}">`
      + `${escapeHtml(signals.map(textOf).join(', '))}</span>`);
  } else {
    parts.push(escapeHtml(alert.details));
  }
  if (isBreakAlert(alert)) {
    if (isPresent(alert.break_count)) {
      const count = Number(alert.break_count);
      const level = tieredClass(count, 5, 3,
        ['break-count-high', 'break-count-medium', 'break-count-normal']);
      parts.push(`<span class="break-count ${level}">#${escapeHtml(count)}</span>`);
    }
    if (isPresent(alert.acceleration_ratio)) {
      const ratio = Number(alert.acceleration_ratio);
      const level = tieredClass(ratio, 5.0, 2.0, ['ratio-high-yr', 'ratio-medium-yr', 'ratio-normal']);
      parts.push(`<span class="${level}">Accel:${ratio.toFixed(1)}x</span>`);
    }
    if (isPresent(alert.break_velocity) && Number(alert.break_count) > 1) {
      parts.push(`<span class="break-velocity">${Number(alert.break_velocity).toFixed(1)}/min</span>`);
    }
    if (isPresent(alert.move_from_close)) {
      const move = Number(alert.move_from_close);
      parts.push(`<span class="${move >= 0 ? 'positive' : 'negative'}">${withSign(move, 1)}%close</span>`);
    }
  }
  if (isPresent(alert.volume) && Number(alert.volume) > 0) {
    parts.push(`<span class="bar-volume">Bar:${escapeHtml(alert.volume_display)}</span>`);
  }
  if (isFilledText(alert.session_volume_display)) {
    parts.push(`<span class="session-volume">Ses:${escapeHtml(alert.session_volume_display)}</span>`);
  }
  return parts.join(' ');
}

function newsSentiment(alert) {
  return isPresent(alert.news_sentiment) ? Number(alert.news_sentiment) : 0;
}

function formatNewsIcon(alert) {
  if (alert.has_breaking_news !== true) return '';
  const sentiment = newsSentiment(alert);
  const hasTime = isFilledText(alert.latest_news_ts);
  const ageMinutes = hasTime ? (Date.now() - new Date(alert.latest_news_ts).getTime()) / 60000 : NaN;
  const dimmed = ageMinutes > FRESH_NEWS_MINUTES;
  const icon = dimmed ? '📰' : '⚡';
  const label = dimmed ? 'Recent News' : 'Breaking News';
  let colour;
  if (sentiment >= 0.7) colour = dimmed ? '#16a34a' : '#22c55e';
  else if (sentiment <= -0.7) colour = dimmed ? '#dc2626' : '#ef4444';
  else colour = dimmed ? '#d97706' : '#f97316';
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  const tooltip = [
    label + (hasTime ? ` (${formatTime(alert.latest_news_ts)})` : ''),
    isFilledText(alert.news_headline) ? String(alert.news_headline) : 'Breaking news available',
    keywords.length > 0 ? `Keywords: ${keywords.map(textOf).join(', ')}` : 'No keywords',
    `Sentiment: ${sentiment > 0 ? '+' : ''}${sentiment.toFixed(2)}`,
  ].join('\n');
  return ` <span class="news-icon" style="color: ${colour}" title="${escapeHtml(tooltip)}">${icon}</span>`;
}

function formatNewsKeywords(alert) {
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  if (alert.has_breaking_news !== true || keywords.length === 0) return '';
  const badges = keywords.slice(0, 3).map((keyword) => {
    const text = textOf(keyword);
    const extra = Object.prototype.hasOwnProperty.call(KEYWORD_BADGE_CLASSES, text)
      ? ` ${KEYWORD_BADGE_CLASSES[text]}` : '';
    // A badge is cut at its cell's edge ("PRED…"): its tooltip keeps the keyword whole.
    return `<span class="news-badge${extra}" title="${escapeHtml(text)}">${escapeHtml(text)}</span>`;
  });
  const more = keywords.length > 3 ? ` +${keywords.length - 3}` : '';
  return `<div class="news-keywords">${badges.join(' ')}${more}</div>`;
}

function volumeRatioClass(ratio) {
  const suffix = colorSchemes.volume === 'orange-magenta' ? '-om' : '-yr';
  const value = Number(ratio);
  if (value >= 5.0) return `ratio-high${suffix}`;
  if (value >= 2.0) return `ratio-medium${suffix}`;
  return 'ratio-normal';
}

function floatClass(floatShares) {
  const suffix = colorSchemes.float === 'green-cyan-red' ? '-gcr' : '-gyr';
  const shares = Number(floatShares);
  if (isPresent(floatShares) && shares !== 0) {
    if (shares < 1000000) return `float-tiny${suffix}`;
    if (shares < 10000000) return `float-low${suffix}`;
    if (shares > 50000000) return `float-high${suffix}`;
  }
  return 'float-normal';
}

function splitClass(splitDate) {
  const time = parseTime(splitDate);
  if (Number.isNaN(time)) return 'split-old';
  const days = (Date.now() - time) / 86400000;
  if (days <= 30) return 'split-recent';
  if (days <= 90) return 'split-medium';
  return 'split-old';
}

function headlineSentimentClass(sentiment) {
  if (sentiment >= 0.7) return 'news-headline-positive';
  if (sentiment <= -0.7) return 'news-headline-negative';
  return 'news-headline-neutral';
}

function shortHeadline(headline) {
  const text = String(headline);
  return text.length > HEADLINE_MAX_LENGTH ? `${text.slice(0, HEADLINE_MAX_LENGTH - 3)}...` : text;
}

// ===== DOM helpers =====

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A class built from server text must be one token: whitespace would make classList throw
// (or, in markup, add classes the server chose), so such a class is left off.
function addClassToken(node, token) {
  if (token && !/\s/.test(token)) node.classList.add(token);
}

function setAlertData(node, alert) {
  node.dataset.symbol = textOf(alert.symbol);
  node.dataset.alertTimestamp = textOf(alert.timestamp);
  node.dataset.alertPrice = isPresent(alert.price) ? String(alert.price) : '';
}

function cellWith(className, ...content) {
  const cell = element('td', className);
  cell.append(...content);
  return cell;
}

function markupCell(className, markup) {
  const cell = element('td', className);
  if (markup) cell.innerHTML = markup;
  return cell;
}

function dashIfEmpty(value) {
  return isFilledText(value) ? String(value) : '-';
}

// ===== Render scheduler =====

// The alerts section is either a full render (dirty) or the insert of newly arrived alerts.
const SECTION_RENDERERS = {
  symbols: () => { updateSymbolCounts(); renderSymbolList(); },
  stats: () => updateStats(),
  alerts: (fullRender) => (fullRender ? timedRenderAlerts() : insertPendingAlerts()),
  news: () => renderNewsList(true),
  patterns: () => renderPatternList(true),
};

function scheduleRender(...sections) {
  for (const section of sections) _renderDirty[section] = true;
  if (_renderRafId !== null) return;
  _renderRafId = requestAnimationFrame(_flushRenders);
}

// Each section renders inside its own guard, so one that throws leaves the others on screen.
function _flushRenders() {
  _renderRafId = null;
  const start = performance.now();
  const rendered = [];
  for (const section of SECTION_ORDER) {
    const dirty = _renderDirty[section];
    const wantsInsert = section === 'alerts' && _pendingInserts.length > 0;
    if (!dirty && !wantsInsert) continue;
    _renderDirty[section] = false;
    try {
      SECTION_RENDERERS[section](dirty);
    } catch (error) {
      console.error(`Render of ${section} failed:`, error);
    }
    rendered.push(section);
  }
  const total = performance.now() - start;
  if (total > SLOW_RENDER_MS) {
    console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${rendered.join(',')}]`);
  }
}

function _startDiagnostics() {
  setInterval(() => {
    const now = performance.now();
    const elapsed = (now - _diagLastReport) / 1000;
    if (_diagEventCount > 0) {
      const rate = _diagEventCount / elapsed;
      console.log(`[DIAG] ${_diagEventCount} events in ${elapsed.toFixed(1)}s (${rate.toFixed(1)}/s)`
        + ` | alerts: ${alerts.length} | DOM rows: ${alertTbody.rows.length}`);
    }
    _diagEventCount = 0;
    _diagLastReport = now;
  }, DIAG_REPORT_INTERVAL_MS);
  _diagHeartbeatId = setInterval(() => {
    const now = performance.now();
    const gap = now - _diagLastHeartbeat;
    if (gap > DIAG_BLOCKED_THRESHOLD_MS) {
      console.warn(`[DIAG] JS thread was blocked for ${Math.round(gap)}ms`);
    }
    _diagLastHeartbeat = now;
  }, DIAG_HEARTBEAT_INTERVAL_MS);
}

// ===== Pane: alert rows =====

function openTradingView(symbol) {
  invoke('open_tradingview', { symbol }).catch((error) => {
    console.error('Failed to open TradingView:', error);
  });
}

function alertRow(alert, tier, rowClass, isNew) {
  const row = element('tr');
  addClassToken(row, `tier-${tier}`);
  row.classList.add(rowClass);
  if (isNew) row.classList.add(CLASS_NEW_ROW);
  setAlertData(row, alert);
  return row;
}

// A kind the page does not know shows the server's name, which the cell may cut: the badge
// then carries it whole as its tooltip.
function typeBadge(alertType) {
  const type = formatAlertType(alertType);
  const badge = element('span', 'type-badge', type.text);
  if (type.class) badge.classList.add(type.class);
  else if (type.text) badge.title = type.text;
  return badge;
}

function tierBadge(alert, tier) {
  const badge = element('span', 'tier-badge', textOf(alert.tier_display));
  addClassToken(badge, `tier-${tier}`);
  return badge;
}

function priceCell(alert) {
  const move = Number(alert.move_percent);
  const cell = cellWith('price', `$${Number(alert.price).toFixed(2)} `,
    element('span', `move ${move >= 0 ? 'positive' : 'negative'}`, `${withSign(move, 1)}%`));
  if (isPresent(alert.vwap_distance_pct)) {
    const distance = Number(alert.vwap_distance_pct);
    cell.append(element('div', `price-vwap ${distance >= 0 ? 'positive' : 'negative'}`,
      `${withSign(distance, 1)}% VWAP`));
  }
  return cell;
}

function volumeCell(alert) {
  const ratio = element('span', 'volume-ratio', `(${Number(alert.volume_ratio).toFixed(1)}x)`);
  ratio.classList.add(volumeRatioClass(alert.volume_ratio));
  return cellWith('volume', `${textOf(alert.volume_display)} `, ratio);
}

function createAlertRows(alert, isNew = false) {
  const fragment = document.createDocumentFragment();
  const tier = textOf(alert.tier_display).toLowerCase();

  const row1 = alertRow(alert, tier, 'alert-row-1', isNew);
  const symbolCell = cellWith('symbol', textOf(alert.symbol));
  if (alert.has_breaking_news === true) {
    symbolCell.classList.add('has-breaking-news');
    symbolCell.insertAdjacentHTML('beforeend', formatNewsIcon(alert));
  }
  const floatCell = cellWith('float', dashIfEmpty(alert.float_display));
  floatCell.classList.add(floatClass(alert.float_shares));
  const splitCell = cellWith('reverse-split',
    isFilledText(alert.reverse_split_date) ? formatReverseSplitDate(alert.reverse_split_date) : '-');
  splitCell.classList.add(splitClass(alert.reverse_split_date));
  row1.append(
    cellWith('time', formatTime(alert.timestamp)),
    cellWith('', typeBadge(alert.alert_type)),
    symbolCell,
    priceCell(alert),
    volumeCell(alert),
    floatCell,
    splitCell,
    cellWith('', tierBadge(alert, tier)),
  );

  const row2 = alertRow(alert, tier, 'alert-row-2', isNew);
  const country = element('span', 'country');
  country.innerHTML = countryToFlag(alert.country);
  country.append(textOf(alert.country));
  const company = element('span', 'company-name', dashIfEmpty(alert.company_name));
  company.title = textOf(alert.company_name);
  const sectorText = [alert.sector, alert.industry].filter(isFilledText).map(String).join(' / ') || '-';
  const sectorCell = cellWith('sector-industry', sectorText);
  sectorCell.title = sectorText;
  const source = dashIfEmpty(alert.data_source)
    + (isPresent(alert.subscription_type) ? ` [${textOf(alert.subscription_type)}]` : '');
  const sourceCell = cellWith('source', source);
  sourceCell.title = source;
  row2.append(
    cellWith(''),
    cellWith('country-cell', country),
    cellWith('company-cell', company),
    sectorCell,
    sourceCell,
    markupCell('details', formatAlertDetails(alert)),
    markupCell('news-keywords-cell', formatNewsKeywords(alert)),
    cellWith('bar-time', formatBarTime(alert.bar_timestamp)),
  );
  fragment.append(row1, row2);

  if (alert.has_breaking_news === true && isFilledText(alert.news_headline)) {
    const row3 = alertRow(alert, tier, 'alert-row-3', isNew);
    const time = isFilledText(alert.latest_news_ts) ? ` (${formatTime(alert.latest_news_ts)})` : '';
    const headline = cellWith('news-headline-cell', `⚡ ${shortHeadline(alert.news_headline)}${time}`);
    headline.classList.add(headlineSentimentClass(newsSentiment(alert)));
    headline.colSpan = 7;
    row3.append(cellWith(''), headline);
    fragment.append(row3);
  }
  return fragment;
}

// ===== Pane: alert table =====

const expandedGroups = new Set();

const collator = new Intl.Collator();

const SORT_KEYS = {
  time: (alert) => parseTime(alert.timestamp),
  type: (alert) => alert.alert_type,
  symbol: (alert) => alert.symbol,
  price: (alert) => alert.price,
  volume: (alert) => alert.volume_ratio,
  float: (alert) => Number(alert.float_shares) || 0,
  split: (alert) => (isFilledText(alert.reverse_split_date) ? parseTime(alert.reverse_split_date) : 0),
  tier: (alert) => TIER_SORT_RANK[textOf(alert.tier_display).toUpperCase()] || 4,
};

function compareKeys(a, b) {
  if (typeof a === 'string' && typeof b === 'string') return collator.compare(a, b);
  return a - b;
}

// Keys are taken once per alert; ties (and incomparable keys) keep the list's order.
function sortAlerts(list) {
  const keyOf = SORT_KEYS[sortColumn] || SORT_KEYS.time;
  const sign = sortDirection === 'asc' ? 1 : -1;
  const decorated = list.map((alert, index) => ({ alert, key: keyOf(alert), index }));
  decorated.sort((a, b) => {
    const result = compareKeys(a.key, b.key);
    if (Number.isNaN(result) || result === 0) return a.index - b.index;
    return sign * result;
  });
  return decorated.map((entry) => entry.alert);
}

function groupKey(alert) {
  return `${textOf(alert.symbol)}:${textOf(alert.alert_type)}`;
}

function groupAlerts(sorted) {
  const groups = new Map();
  for (const alert of sorted) {
    const key = groupKey(alert);
    const group = groups.get(key);
    if (group) {
      group.count += 1;
      group.all.push(alert);
    } else {
      groups.set(key, { alert, count: 1, all: [alert] });
    }
  }
  return [...groups.values()];
}

function createGroupedAlertRows(alert, count, all) {
  const fragment = createAlertRows(alert);
  if (count <= 1) return fragment;
  const key = groupKey(alert);
  const expanded = expandedGroups.has(key);
  for (const row of fragment.children) row.classList.add(CLASS_GROUPED);
  const icon = element('span', 'group-expand-icon', expanded ? '▾' : '▸');
  if (expanded) icon.classList.add('expanded');
  icon.dataset.groupKey = key;
  fragment.firstElementChild.cells[1].prepend(icon, element('span', 'group-count', String(count)));
  if (expanded) {
    for (const member of all.slice(1)) fragment.append(createGroupChildRows(member, key));
  }
  return fragment;
}

function createGroupChildRows(alert, key) {
  const tier = textOf(alert.tier_display).toLowerCase();
  const row = alertRow(alert, tier, 'alert-row-1', false);
  row.classList.add('group-child');
  row.dataset.groupKey = key;
  // The details are cut to one line here; the tooltip keeps them whole.
  const details = markupCell('details', formatAlertDetails(alert));
  details.title = details.textContent;
  row.append(
    cellWith('time', formatTime(alert.timestamp)),
    cellWith('', typeBadge(alert.alert_type)),
    cellWith('symbol', textOf(alert.symbol)),
    priceCell(alert),
    volumeCell(alert),
    cellWith('float', dashIfEmpty(alert.float_display)),
    details,
    cellWith('', tierBadge(alert, tier)),
  );
  return row;
}

function emptyStateRow() {
  const row = element('tr');
  const cell = element('td', 'empty-state');
  cell.colSpan = 8;
  cell.append(element('h2', '', 'No alerts yet'), element('p', '', 'Waiting for alerts...'));
  row.append(cell);
  return row;
}

function alertListLimit() {
  const limit = currentSettings ? Number(currentSettings.max_alerts) : 0;
  return limit > 0 ? limit : DEFAULT_LIST_LIMIT;
}

// The grouped table's rows by group key, with what they were built from. While grouping is on
// every live alert renders the table again, so a render builds only the groups whose rows would
// differ and keeps the others' rows: the same rows a build from scratch gives.
let shownGroups = new Map();

// The parts of a head's rows that can change while its alert stays the same object: after it
// arrives the page changes only an alert's news keys (from a news context), which show only with
// breaking news, and the news icon and the split colour follow the clock.
function headRowsState(alert) {
  const split = splitClass(alert.reverse_split_date);
  if (alert.has_breaking_news !== true) return split;
  return JSON.stringify([split, alert.news_headline, alert.latest_news_ts, alert.breaking_news_keywords,
    alert.news_sentiment, formatNewsIcon(alert)]);
}

function sameMembers(built, group) {
  if (built.members === null) return true;
  if (built.members.length !== group.all.length) return false;
  return built.members.every((member, index) => member === group.all[index]);
}

function groupedRows(visible) {
  const previous = shownGroups;
  shownGroups = new Map();
  const schemes = `${colorSchemes.float} ${colorSchemes.volume}`;
  const rows = [];
  for (const group of groupAlerts(visible).slice(0, MAX_RENDERED_ALERTS)) {
    const key = groupKey(group.alert);
    const expanded = group.count > 1 && expandedGroups.has(key);
    const state = headRowsState(group.alert);
    let built = previous.get(key);
    if (!built || built.head !== group.alert || built.count !== group.count || built.expanded !== expanded
        || built.schemes !== schemes || built.state !== state || !sameMembers(built, group)) {
      built = {
        head: group.alert, count: group.count, expanded, schemes, state,
        // Member rows show none of the news keys, so the members' objects tell them.
        members: expanded ? group.all.slice() : null,
        rows: [...createGroupedAlertRows(group.alert, group.count, group.all).children],
      };
    }
    shownGroups.set(key, built);
    for (const row of built.rows) rows.push(row);
  }
  return rows;
}

// Indices into values of a longest strictly increasing run (not necessarily contiguous).
function longestIncreasing(values) {
  const tails = [];
  const before = new Array(values.length);
  for (let index = 0; index < values.length; index += 1) {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (values[tails[middle]] < values[index]) low = middle + 1;
      else high = middle;
    }
    before[index] = low > 0 ? tails[low - 1] : -1;
    tails[low] = index;
  }
  const run = [];
  for (let index = tails.length > 0 ? tails[tails.length - 1] : -1; index >= 0; index = before[index]) {
    run.push(index);
  }
  return run;
}

// Makes the table body hold exactly rows, in order: rows it holds already in the right order
// stay where they are (style and layout stay valid for them), the rest are inserted or moved.
function placeRows(rows) {
  const wanted = new Map(rows.map((row, index) => [row, index]));
  const present = [...alertTbody.children];
  const kept = present.filter((row) => wanted.has(row));
  if (kept.length === 0) {
    const fragment = document.createDocumentFragment();
    for (const row of rows) fragment.append(row);
    alertTbody.replaceChildren(fragment);
    return;
  }
  for (const row of present) if (!wanted.has(row)) row.remove();
  const positions = kept.map((row) => wanted.get(row));
  const staying = new Set(longestIncreasing(positions).map((index) => kept[index]));
  let next = null;
  for (let index = rows.length - 1; index >= 0; index -= 1) {
    const row = rows[index];
    if (!staying.has(row)) alertTbody.insertBefore(row, next);
    next = row;
  }
}

function renderAlerts() {
  _pendingInserts = [];
  const visible = sortAlerts(alerts.filter(passesFilter));
  if (visible.length > 0 && groupingEnabled) {
    placeRows(groupedRows(visible));
  } else {
    shownGroups = new Map();
    const fragment = document.createDocumentFragment();
    if (visible.length === 0) {
      fragment.append(emptyStateRow());
    } else {
      for (const alert of visible.slice(0, MAX_RENDERED_ALERTS)) fragment.append(createAlertRows(alert));
    }
    alertTbody.replaceChildren(fragment);
  }
  updateFilterBanner();
  relightHoveredRows();
}

function timedRenderAlerts() {
  const start = performance.now();
  renderAlerts();
  const took = performance.now() - start;
  if (took > SLOW_RENDER_MS) {
    console.warn(`[DIAG] renderAlerts took ${Math.round(took)}ms (${alerts.length} alerts,`
      + ` ${alertTbody.rows.length} DOM rows)`);
  }
}

// New alerts go on top whatever the sort; the next full render restores the order.
function insertPendingAlerts() {
  const queued = _pendingInserts;
  _pendingInserts = [];
  if (showsEmptyState()) alertTbody.replaceChildren();
  const fragment = document.createDocumentFragment();
  for (let index = queued.length - 1; index >= 0; index -= 1) {
    fragment.append(createAlertRows(queued[index], true));
  }
  const inserted = [...fragment.children];
  alertTbody.insertBefore(fragment, alertTbody.firstChild);
  trimTableBody();
  relightHoveredRows();
  setTimeout(() => {
    for (const row of inserted) row.classList.remove(CLASS_NEW_ROW);
  }, NEW_ROW_FLASH_MS);
}

// The empty state is the body's only row, so its first cell tells: no search of the whole
// body on every insert.
function showsEmptyState() {
  const cell = alertTbody.firstElementChild && alertTbody.firstElementChild.firstElementChild;
  return Boolean(cell) && cell.classList.contains('empty-state');
}

// Cut at the row cap; the oldest alert at the bottom may lose its last row or rows. The row
// count is taken once: after each removal it would be counted again over the whole body.
function trimTableBody() {
  for (let excess = alertTbody.rows.length - MAX_TABLE_ROWS; excess > 0; excess -= 1) {
    alertTbody.lastElementChild.remove();
  }
}

function addAlert(alert) {
  _diagEventCount += 1;
  applyCachedNewsContext(alert);
  if (isPaused) {
    pausedAlertCount += 1;
    pausedAlerts.unshift(alert);
    if (pausedAlerts.length > alertListLimit()) pausedAlerts.length = alertListLimit();
    updatePauseButton();
    return;
  }
  alerts.unshift(alert);
  const limit = alertListLimit();
  if (alerts.length > limit) alerts.length = limit;
  scheduleRender('symbols', 'stats');
  if (groupingEnabled) {
    scheduleRender('alerts');
    return;
  }
  if (!passesFilter(alert)) return;
  _pendingInserts.push(alert);
  // Only the newest alerts that can fit in the capped table are worth building.
  if (_pendingInserts.length > MAX_TABLE_ROWS / 2) _pendingInserts.shift();
  scheduleRender();
}

function handleSortClick(column) {
  if (column === sortColumn) {
    sortDirection = sortDirection === 'asc' ? 'desc' : 'asc';
  } else {
    sortColumn = column;
    sortDirection = 'desc';
  }
  updateSortIndicators();
  renderAlerts();
}

function updateSortIndicators() {
  for (const header of document.querySelectorAll('th.sortable')) {
    header.classList.remove(CLASS_SORTED, CLASS_DESC);
    if (header.dataset.sort === sortColumn) {
      header.classList.add(CLASS_SORTED);
      if (sortDirection === 'desc') header.classList.add(CLASS_DESC);
    }
  }
}

function updatePauseButton() {
  if (isPaused) pauseBtn.textContent = `Resume (${pausedAlertCount})`;
}

function endPause() {
  isPaused = false;
  pausedAlertCount = 0;
  pauseBtn.textContent = 'Pause';
  pauseBtn.classList.remove(CLASS_PAUSED);
}

function togglePause() {
  if (!isPaused) {
    isPaused = true;
    pausedAlertCount = 0;
    pauseBtn.classList.add(CLASS_PAUSED);
    updatePauseButton();
    return;
  }
  const buffered = pausedAlerts;
  endPause();
  if (buffered.length === 0) return;
  alerts = buffered.concat(alerts).slice(0, alertListLimit());
  pausedAlerts = [];
  updateSymbolCounts();
  updateStats();
  renderSymbolList();
  renderAlerts();
}

function toggleGrouping() {
  groupingEnabled = groupAlertsCheckbox.checked;
  renderAlerts();
}

function updateFilterBanner() {
  if (filters.max_float > 0 && !bannerDismissed) {
    let hidden = 0;
    for (const alert of alerts) {
      const shares = Number(alert.float_shares);
      if (isPresent(alert.float_shares) && shares !== 0 && shares > filters.max_float) hidden += 1;
    }
    filterBannerText.textContent = `Float ≤${filters.max_float / 1000000}M — ${hidden}`
      + ` alert${hidden === 1 ? '' : 's'} hidden`;
    filterBanner.classList.remove(CLASS_HIDDEN);
  } else {
    filterBanner.classList.add(CLASS_HIDDEN);
  }
}

function clearFloatFilterFromBanner() {
  filters.max_float = 0;
  bannerDismissed = false;
  byId('filter-float-off').checked = true;
  renderAlerts();
  saveFilterSettings();
}

function dismissFilterBanner() {
  bannerDismissed = true;
  filterBanner.classList.add(CLASS_HIDDEN);
}

// The hover look is a class, not :hover: a render moves rows under a still pointer without any
// pointer event, and the engine may leave :hover on a row moved away from it. So the table keeps
// where the pointer is, and after each render lights what lies there now.
let litRows = [];
let tablePointer = null;

// Lights a first row and, when it is an alert's first row, the second row below it.
function lightRowsOf(row) {
  const next = row && row.nextElementSibling;
  let rows = [];
  if (row) rows = next && next.classList.contains('alert-row-2') ? [row, next] : [row];
  if (rows.length === litRows.length && rows.every((lit, index) => lit === litRows[index])) return;
  for (const lit of litRows) lit.classList.remove(CLASS_HOVER_LIT);
  litRows = rows;
  for (const lit of litRows) lit.classList.add(CLASS_HOVER_LIT);
}

function handleTableHover(event) {
  tablePointer = event.type === 'mouseleave' ? null : { x: event.clientX, y: event.clientY };
  lightRowsOf(tablePointer && event.target.closest('tr.alert-row-1'));
}

// Only while the pointer is over the table: finding its row lays the table out at once.
function relightHoveredRows() {
  if (tablePointer === null) return;
  const under = document.elementFromPoint(tablePointer.x, tablePointer.y);
  lightRowsOf(under && alertTbody.contains(under) ? under.closest('tr.alert-row-1') : null);
}

function handleTableClick(event) {
  const icon = event.target.closest('.group-expand-icon');
  if (icon) {
    event.stopPropagation();
    const key = icon.dataset.groupKey;
    if (expandedGroups.has(key)) expandedGroups.delete(key);
    else expandedGroups.add(key);
    renderAlerts();
    return;
  }
  const row = event.target.closest('tr');
  if (row && isFilledText(row.dataset.symbol)) openDossierFromRow(row);
}

// ---- Table context menu ----

// A row's time text, or null when empty, and its price attribute read as a number, or null when
// empty or not a number (then the dossier draws no price line).
function rowAlertTimeAndPrice(row) {
  const priceText = row.dataset.alertPrice;
  const price = isFilledText(priceText) ? Number.parseFloat(priceText) : NaN;
  return { timestamp: row.dataset.alertTimestamp || null, price: Number.isFinite(price) ? price : null };
}

function handleTableContextMenu(event) {
  const row = event.target.closest('tr[data-symbol]');
  if (!row) return;
  event.preventDefault();
  const { timestamp, price } = rowAlertTimeAndPrice(row);
  showContextMenu(event.clientX, event.clientY, row.dataset.symbol, timestamp, price);
}

// ===== Pane: sidebar =====

function passesFilter(alert) {
  if (mutedSymbols.has(alert.symbol)) return false;
  for (const kind of KIND_FILTER_ORDER) {
    if (alert.alert_type === kind && !filters[kind]) return false;
  }
  const tier = textOf(alert.tier_display).toUpperCase();
  if ((tier === 'A' && !filters.tier_a) || (tier === 'B' && !filters.tier_b)
      || (tier === 'C' && !filters.tier_c)) {
    return false;
  }
  const shares = Number(alert.float_shares);
  if (filters.max_float > 0 && isPresent(alert.float_shares) && shares !== 0
      && shares > filters.max_float) {
    return false;
  }
  if (selectedSymbols.size > 0 && !selectedSymbols.has(alert.symbol)) return false;
  if (timeRangeMinutes > 0) {
    const ageMinutes = (Date.now() - parseTime(alert.timestamp)) / 60000;
    if (ageMinutes > timeRangeMinutes) return false;
  }
  return true;
}

function updateSymbolCounts() {
  symbolCounts = new Map();
  for (const alert of alerts) symbolCounts.set(alert.symbol, (symbolCounts.get(alert.symbol) || 0) + 1);
}

const STAT_COUNTERS = [
  ['hod_break', statHodCount], ['lod_break', statLodCount], ['volume_acceleration', statVolCount],
  ['top_reversal', statTopCount], ['bottom_reversal', statBotCount], ['squeeze', statSqCount],
  ['micro_squeeze', statMsqCount], ['fade_entry', statFadeCount], ['hod_reversal', statHodRevCount],
  ['lod_bounce', statLodBncCount], ['open_momentum', statOmCount],
];

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function updateStats() {
  const counts = new Map(STAT_COUNTERS.map(([kind]) => [kind, 0]));
  for (const alert of alerts) {
    if (counts.has(alert.alert_type)) counts.set(alert.alert_type, counts.get(alert.alert_type) + 1);
  }
  for (const [kind, node] of STAT_COUNTERS) setText(node, String(counts.get(kind)));
  setText(statTotalCount, String(alerts.length));
}

// Items are kept per symbol and only changed where needed: rebuilding hundreds of items every
// frame cost more than the rest of the frame together.
const symbolItems = new Map();

function symbolItem(symbol) {
  let item = symbolItems.get(symbol);
  if (!item) {
    item = element('div', 'symbol-item');
    item.dataset.symbol = textOf(symbol);
    item.append(element('span', 'symbol-name', textOf(symbol)), element('span', 'symbol-count'));
    symbolItems.set(symbol, item);
  }
  let className = 'symbol-item';
  if (selectedSymbols.has(symbol)) className += ' selected';
  if (mutedSymbols.has(symbol)) className += ' muted';
  if (item.className !== className) item.className = className;
  setText(item.lastElementChild, String(symbolCounts.get(symbol)));
  return item;
}

function renderSymbolList() {
  const query = symbolSearchQuery.toLowerCase();
  const symbols = [...symbolCounts.keys()]
    .filter((symbol) => textOf(symbol).toLowerCase().includes(query))
    .sort((a, b) => (textOf(a) < textOf(b) ? -1 : textOf(a) > textOf(b) ? 1 : 0));
  let cursor = symbolList.firstElementChild;
  for (const symbol of symbols) {
    const item = symbolItem(symbol);
    if (item === cursor) {
      cursor = cursor.nextElementSibling;
    } else {
      symbolList.insertBefore(item, cursor);
    }
  }
  while (cursor) {
    const next = cursor.nextElementSibling;
    cursor.remove();
    cursor = next;
  }
  for (const [symbol, item] of symbolItems) {
    if (!item.isConnected) symbolItems.delete(symbol);
  }
}

// Until the settings have been loaded there is no whole record to send, so nothing is saved.
function saveFilterSettings() {
  if (!currentSettings) return;
  const settings = { ...currentSettings };
  for (const [flag, key] of Object.entries(FILTER_SETTING_KEYS)) settings[key] = filters[flag];
  Object.assign(settings, {
    float_color_scheme: colorSchemes.float,
    volume_color_scheme: colorSchemes.volume,
    filter_news_by_symbol: filterNewsBySymbol,
    filter_patterns_by_symbol: filterPatternsBySymbol,
    max_float_filter: filters.max_float,
  });
  invoke('update_settings', { settings }).then(() => {
    currentSettings = settings;
  }).catch((error) => {
    console.error('Failed to save filter settings:', error);
  });
}

function setFilterFlag(flag, on) {
  filters[flag] = on;
  renderAlerts();
  saveFilterSettings();
}

function setAllFilterFlags(on) {
  for (const [flag, checkbox] of Object.entries(FILTER_CHECKBOXES)) {
    filters[flag] = on;
    checkbox.checked = on;
  }
  filters.max_float = 0;
  byId('filter-float-off').checked = true;
  renderAlerts();
  saveFilterSettings();
}

function selectAllFilters() {
  setAllFilterFlags(true);
}

function clearAllFilters() {
  setAllFilterFlags(false);
}

// A new threshold hides a different set of alerts, so the banner earns its place again.
function setFloatFilter(radio) {
  filters.max_float = parseInt(radio.value, 10) || 0;
  bannerDismissed = false;
  renderAlerts();
  saveFilterSettings();
}

// Ages are judged only when the table renders; no timer re-filters alerts as they grow old.
function setTimeRange(button) {
  for (const other of document.querySelectorAll('.time-btn')) other.classList.remove('active');
  button.classList.add('active');
  timeRangeMinutes = parseInt(button.dataset.range, 10) || 0;
  renderAlerts();
}

function wireFilterControls() {
  for (const [flag, checkbox] of Object.entries(FILTER_CHECKBOXES)) {
    checkbox.addEventListener('change', () => setFilterFlag(flag, checkbox.checked));
  }
  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    radio.addEventListener('change', () => setFloatFilter(radio));
  }
  filtersAllBtn.addEventListener('click', selectAllFilters);
  filtersClearBtn.addEventListener('click', clearAllFilters);
  for (const button of document.querySelectorAll('.time-btn')) {
    button.addEventListener('click', () => setTimeRange(button));
  }
}

// ---- Selection ----

// Code-unit order, as the sidebar lists symbols.
function compareSymbolText(a, b) {
  const left = textOf(a);
  const right = textOf(b);
  if (left < right) return -1;
  return left > right ? 1 : 0;
}

// Every symbol with alerts, search or not, so a range also takes symbols the search hides.
function symbolReferenceOrder() {
  return [...symbolCounts.keys()].sort(compareSymbolText);
}

function selectRange(symbol, addToSelection) {
  const order = symbolReferenceOrder();
  const clicked = order.indexOf(symbol);
  const anchor = Math.max(0, order.indexOf(lastClickedSymbol));
  const range = order.slice(Math.min(anchor, clicked), Math.max(anchor, clicked) + 1);
  if (!addToSelection) selectedSymbols.clear();
  for (const member of range) selectedSymbols.add(member);
}

function handleSymbolClick(symbol, event) {
  const toggle = event.ctrlKey || event.metaKey;
  if (event.shiftKey && lastClickedSymbol !== null) {
    selectRange(symbol, toggle);
  } else if (toggle) {
    if (selectedSymbols.has(symbol)) selectedSymbols.delete(symbol);
    else selectedSymbols.add(symbol);
    lastClickedSymbol = symbol;
  } else {
    const onlySelected = selectedSymbols.size === 1 && selectedSymbols.has(symbol);
    selectedSymbols.clear();
    if (!onlySelected) selectedSymbols.add(symbol);
    lastClickedSymbol = symbol;
  }
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
  fetchSymbolNews();
}

// Quick clicks overlap their requests; only the answer for the newest selection is kept.
let symbolNewsRequest = 0;

async function fetchSymbolNews() {
  symbolNewsRequest += 1;
  const request = symbolNewsRequest;
  if (selectedSymbols.size === 0) {
    symbolNewsArticles = [];
    isLoadingSymbolNews = false;
    renderNewsList(false);
    return;
  }
  isLoadingSymbolNews = true;
  renderNewsList(false);
  let articles = [];
  try {
    const answer = await invoke('fetch_news_for_symbols', { symbols: [...selectedSymbols], limit: 50 });
    if (Array.isArray(answer)) articles = answer;
  } catch (error) {
    console.error('Failed to fetch symbol news:', error);
  }
  if (request !== symbolNewsRequest) return;
  symbolNewsArticles = articles;
  isLoadingSymbolNews = false;
  renderNewsList(false);
}

// A request still running belongs to the cleared selection: its answer is dropped, so the
// loading flag ends here.
function clearSymbolSelection() {
  selectedSymbols.clear();
  lastClickedSymbol = null;
  symbolNewsArticles = [];
  symbolNewsRequest += 1;
  isLoadingSymbolNews = false;
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

function handleSymbolSearchInput() {
  symbolSearchQuery = symbolSearchInput.value;
  renderSymbolList();
}

function symbolItemAt(target) {
  return target.closest('.symbol-item[data-symbol]');
}

function handleSymbolListClick(event) {
  const item = symbolItemAt(event.target);
  if (item) handleSymbolClick(item.dataset.symbol, event);
}

function handleSymbolListContextMenu(event) {
  const item = symbolItemAt(event.target);
  if (!item) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, item.dataset.symbol);
}

// ---- Context menu ----

const WATCHLIST_FEEDBACK_MS = 1000;

const WATCHLIST_ACTIONS = {
  add: {
    entry: ctxAddPattern,
    command: 'add_to_pattern_watchlist',
    label: 'Add to Pattern Watchlist',
    done: 'Added!',
    failure: 'Failed to add symbol to pattern watchlist:',
  },
  remove: {
    entry: ctxRemovePattern,
    command: 'remove_from_pattern_watchlist',
    label: 'Remove from Pattern Watchlist',
    done: 'Removed!',
    failure: 'Failed to remove symbol from pattern watchlist:',
  },
};

// The watchlist entry is chosen from the signals on screen; the server's list is not asked.
function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
  contextMenuSymbol = symbol;
  contextMenuAlertTimestamp = alertTimestamp;
  contextMenuAlertPrice = alertPrice;
  ctxMute.textContent = mutedSymbols.has(symbol) ? 'Unmute Symbol' : 'Mute Symbol';
  const hasSignal = patternAlerts.some((pattern) => pattern.symbol === symbol);
  ctxAddPattern.style.display = hasSignal ? 'none' : 'block';
  ctxRemovePattern.style.display = hasSignal ? 'block' : 'none';
  contextMenu.classList.remove(CLASS_HIDDEN);
  placeContextMenu(x, y);
}

// At the pointer, its top-left corner there; where that leaves the window on the right or at
// the bottom, the menu opens to the pointer's left or above it instead, and it is kept wholly
// inside the window so that every entry can be reached.
function placeContextMenu(x, y) {
  contextMenu.style.left = `${x}px`;
  contextMenu.style.top = `${y}px`;
  const box = contextMenu.getBoundingClientRect();
  const left = x + box.width > window.innerWidth ? x - box.width : x;
  const top = y + box.height > window.innerHeight ? y - box.height : y;
  const fittedLeft = clamp(left, 0, Math.max(0, window.innerWidth - box.width));
  const fittedTop = clamp(top, 0, Math.max(0, window.innerHeight - box.height));
  if (fittedLeft !== x) contextMenu.style.left = `${fittedLeft}px`;
  if (fittedTop !== y) contextMenu.style.top = `${fittedTop}px`;
}

function hideContextMenu() {
  contextMenu.classList.add(CLASS_HIDDEN);
  contextMenuSymbol = null;
  contextMenuAlertTimestamp = null;
  contextMenuAlertPrice = null;
}

function handleDocumentClick(event) {
  const target = event.target;
  const classText = target.getAttribute ? textOf(target.getAttribute('class')) : '';
  console.log(`[DIAG] document click: ${target.tagName}#${textOf(target.id)}.${classText}`);
  if (!contextMenu.contains(target)) hideContextMenu();
}

function showContextSymbolDetails() {
  if (contextMenuSymbol !== null) {
    openSymbolDossier(contextMenuSymbol, contextMenuAlertTimestamp, contextMenuAlertPrice);
  }
  hideContextMenu();
}

function toggleContextSymbolMute() {
  const symbol = contextMenuSymbol;
  if (symbol !== null) {
    if (mutedSymbols.has(symbol)) unmuteSymbol(symbol);
    else muteSymbol(symbol);
  }
  hideContextMenu();
}

function openContextTradingView() {
  if (contextMenuSymbol !== null) openTradingView(contextMenuSymbol);
  hideContextMenu();
}

async function copyContextSymbol() {
  const symbol = contextMenuSymbol;
  if (symbol !== null) {
    try {
      await navigator.clipboard.writeText(symbol);
    } catch (error) {
      console.error('Failed to copy symbol:', error);
    }
  }
  hideContextMenu();
}

// The menu stays open while the server answers; the feedback text outlives it for a moment.
async function changeContextWatchlist(action) {
  const symbol = contextMenuSymbol;
  if (symbol === null) {
    hideContextMenu();
    return;
  }
  const { entry } = action;
  try {
    const confirmation = await invoke(action.command, { symbol });
    console.log(confirmation);
    entry.textContent = action.done;
  } catch (error) {
    console.error(action.failure, error);
    entry.textContent = 'Failed!';
  }
  setTimeout(() => { entry.textContent = action.label; }, WATCHLIST_FEEDBACK_MS);
  hideContextMenu();
}

function wireContextMenu() {
  ctxMute.addEventListener('click', toggleContextSymbolMute);
  ctxTradingView.addEventListener('click', openContextTradingView);
  ctxCopy.addEventListener('click', copyContextSymbol);
  ctxAddPattern.addEventListener('click', () => changeContextWatchlist(WATCHLIST_ACTIONS.add));
  ctxRemovePattern.addEventListener('click', () => changeContextWatchlist(WATCHLIST_ACTIONS.remove));
  document.addEventListener('click', handleDocumentClick);
}

// ---- Muting ----

// Muting hides a symbol from the table only: counters, panes and sounds still see its alerts.
function applyMuteChange() {
  updateUnmuteButtonVisibility();
  renderSymbolList();
  renderAlerts();
}

function muteSymbol(symbol) {
  mutedSymbols.add(symbol);
  applyMuteChange();
}

function unmuteSymbol(symbol) {
  mutedSymbols.delete(symbol);
  applyMuteChange();
}

function unmuteAllSymbols() {
  mutedSymbols.clear();
  applyMuteChange();
}

function updateUnmuteButtonVisibility() {
  if (mutedSymbols.size > 0) {
    unmuteAllBtn.textContent = `Unmute (${mutedSymbols.size})`;
    unmuteAllBtn.style.display = 'inline-block';
  } else {
    unmuteAllBtn.style.display = 'none';
  }
}

// ===== Pane: header =====

function setStatusBadge(node, connected, extraClass) {
  node.className = `status ${connected ? 'connected' : 'disconnected'}${extraClass}`;
}

function setConnectionStatus(status) {
  const isObject = status !== null && typeof status === 'object';
  const connected = isObject ? status.connected === true : status === true;
  const transport = isObject && isPresent(status.protocol) ? String(status.protocol) : '';
  console.log('Alerts connection status:', connected ? 'Connected' : 'Disconnected', transport);
  connectionStatus.replaceChildren();
  if (connected && transport) {
    connectionStatus.append(element('span', 'status-protocol', transport), 'Connected');
  } else {
    connectionStatus.textContent = connected ? 'Connected' : 'Disconnected';
  }
  setStatusBadge(connectionStatus, connected, '');
}

async function clearAlerts() {
  try {
    await invoke('clear_alerts');
  } catch (error) {
    console.error('Failed to clear alerts:', error);
    return;
  }
  alerts = [];
  pausedAlerts = [];
  symbolCounts = new Map();
  selectedSymbols = new Set();
  lastClickedSymbol = null;
  // A news answer still on its way belongs to the selection just dropped.
  symbolNewsRequest += 1;
  isLoadingSymbolNews = false;
  symbolSearchQuery = '';
  symbolSearchInput.value = '';
  if (isPaused) endPause();
  updateStats();
  renderSymbolList();
  renderAlerts();
  renderNewsList(false);
  renderPatternList(false);
}

async function reconnectAlerts() {
  console.log('Manual reconnect requested');
  connectionStatus.textContent = 'Reconnecting...';
  connectionStatus.className = 'status reconnecting';
  try {
    await invoke('reconnect');
  } catch (error) {
    console.error('Reconnect failed:', error);
    connectionStatus.textContent = 'Disconnected';
    setStatusBadge(connectionStatus, false, '');
  }
}

// Not saved: every start shows the box unticked, so a failure only leaves it as the user set it.
async function toggleAlwaysOnTop() {
  try {
    await invoke('set_always_on_top', { enabled: alwaysOnTopCheckbox.checked });
  } catch (error) {
    console.error('Failed to set always-on-top:', error);
  }
}

const soundDefinitions = {
  beep: { frequency: 880, duration: 0.15, wave: 'sine' },
  chime: { frequency: 1200, duration: 0.3, wave: 'sine', decay: true },
  ding: { frequency: 1000, duration: 0.1, wave: 'triangle' },
  blip: { frequency: 600, duration: 0.08, wave: 'square' },
  alert: { frequency: 440, duration: 0.2, wave: 'sawtooth', repeat: 2 },
};

const TONE_FLOOR_GAIN = 0.001;
const TONE_RELEASE_S = 0.02;
const TONE_GAP_MS = 50;

// One context for the page: each new context would start its own audio thread.
let sharedAudioCtx = null;

function getAudioContext() {
  if (!sharedAudioCtx || sharedAudioCtx.state === 'closed') sharedAudioCtx = new AudioContext();
  if (sharedAudioCtx.state === 'suspended') sharedAudioCtx.resume().catch(() => {});
  return sharedAudioCtx;
}

function playTone(ctx, sound) {
  const oscillator = ctx.createOscillator();
  const gain = ctx.createGain();
  oscillator.connect(gain);
  gain.connect(ctx.destination);
  const start = ctx.currentTime;
  const end = start + sound.duration;
  oscillator.frequency.value = sound.frequency;
  oscillator.type = sound.wave;
  gain.gain.value = soundVolume;
  oscillator.start();
  // An exponential ramp cannot start from 0; a silent tone simply stays silent.
  if (soundVolume > 0) {
    if (sound.decay) {
      gain.gain.setValueAtTime(soundVolume, start);
    } else {
      gain.gain.setValueAtTime(soundVolume, Math.max(start, end - TONE_RELEASE_S));
    }
    gain.gain.exponentialRampToValueAtTime(TONE_FLOOR_GAIN, end);
  }
  oscillator.stop(end);
}

function playAlertSound() {
  if (!audioEnabled) return;
  const known = Object.prototype.hasOwnProperty.call(soundDefinitions, soundType);
  const sound = known ? soundDefinitions[soundType] : soundDefinitions.beep;
  playTone(getAudioContext(), sound);
  for (let i = 1; i < (sound.repeat || 1); i += 1) {
    setTimeout(() => playTone(getAudioContext(), sound), i * (sound.duration * 1000 + TONE_GAP_MS));
  }
}

function testSound() {
  playAlertSound();
}

// ===== Pane: patterns =====

function addPatternAlert(pattern) {
  _diagEventCount += 1;
  patternAlerts.unshift(pattern);
  if (patternAlerts.length > 100) patternAlerts.length = 100;
  scheduleRender('patterns');
}

function setPatternConnectionStatus(connected) {
  patternConnectionStatus.textContent = connected === true ? 'Connected' : 'Disconnected';
  setStatusBadge(patternConnectionStatus, connected === true, ' small');
}

// ---- Pattern list ----

function getPatternDirectionInfo(direction) {
  const value = textOf(direction).toLowerCase();
  if (value === 'long') return { mark: '▲', class: 'long' };
  if (value === 'short') return { mark: '▼', class: 'short' };
  return { mark: '●', class: 'neutral' };
}

function getPatternTierClass(tier) {
  const value = textOf(tier).toLowerCase();
  if (value === 'a') return 'tier-a';
  if (value === 'b') return 'tier-b';
  if (value === 'fade') return 'tier-fade';
  return 'tier-c';
}

function patternTierText(tier) {
  const text = textOf(tier);
  return text === '' ? 'C' : [...text][0].toUpperCase();
}

function patternItem(pattern, isNew) {
  const item = element('div', 'pattern-item');
  if (isNew) item.classList.add(CLASS_NEW_ROW);
  item.dataset.symbol = textOf(pattern.symbol);
  const direction = getPatternDirectionInfo(pattern.direction);
  const type = textOf(pattern.pattern_type);
  item.append(
    element('span', 'pattern-symbol', textOf(pattern.symbol)),
    element('span', `pattern-direction ${direction.class}`, direction.mark),
    element('span', 'pattern-type', type === '' ? 'unknown' : type.replaceAll('_', ' ')),
    element('span', 'pattern-price', `@$${Number(pattern.entry_price).toFixed(2)}`),
    element('span', `pattern-tier ${getPatternTierClass(pattern.tier)}`, patternTierText(pattern.tier)),
    element('span', 'pattern-time', formatTime(pattern.timestamp)),
  );
  return item;
}

function renderPatternList(isNew = false) {
  const followSelection = filterPatternsBySymbol && selectedSymbols.size > 0;
  const shown = followSelection
    ? patternAlerts.filter((pattern) => selectedSymbols.has(pattern.symbol))
    : patternAlerts;
  const fragment = document.createDocumentFragment();
  shown.forEach((pattern, index) => fragment.append(patternItem(pattern, isNew && index === 0)));
  patternList.replaceChildren(fragment);
  if (isNew) {
    setTimeout(() => {
      for (const item of patternList.querySelectorAll(`.${CLASS_NEW_ROW}`)) {
        item.classList.remove(CLASS_NEW_ROW);
      }
    }, NEW_ROW_FLASH_MS);
  }
}

function patternItemAt(target) {
  return target.closest('.pattern-item[data-symbol]');
}

function handlePatternListClick(event) {
  const item = patternItemAt(event.target);
  if (item) openSymbolDossier(item.dataset.symbol);
}

function handlePatternListContextMenu(event) {
  const item = patternItemAt(event.target);
  if (!item) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, item.dataset.symbol);
}

function togglePatternFilter() {
  filterPatternsBySymbol = filterPatternsBySymbolCheckbox.checked;
  renderPatternList(false);
  saveFilterSettings();
}

// ---- Selection and pattern wiring ----

function wireSelectionAndPatterns() {
  clearSymbolsBtn.addEventListener('click', clearSymbolSelection);
  unmuteAllBtn.addEventListener('click', unmuteAllSymbols);
  wireContextMenu();
  alertTbody.addEventListener('contextmenu', handleTableContextMenu);
  symbolList.addEventListener('click', handleSymbolListClick);
  symbolList.addEventListener('contextmenu', handleSymbolListContextMenu);
  patternList.addEventListener('click', handlePatternListClick);
  patternList.addEventListener('contextmenu', handlePatternListContextMenu);
  symbolSearchInput.addEventListener('input', handleSymbolSearchInput);
  filterPatternsBySymbolCheckbox.addEventListener('change', togglePatternFilter);
}

// ===== Pane: news =====

function setNewsConnectionStatus(connected) {
  newsConnectionStatus.textContent = connected === true ? 'Connected' : 'Disconnected';
  setStatusBadge(newsConnectionStatus, connected === true, ' small');
}

function addNewsArticle(article) {
  _diagEventCount += 1;
  if (isNewsPaused) {
    holdNewsArticle(article);
    return;
  }
  newsArticles.unshift(article);
  if (newsArticles.length > NEWS_LIST_LIMIT) newsArticles.length = NEWS_LIST_LIMIT;
  scheduleRender('news');
}

function handleNewsContext(context) {
  _diagEventCount += 1;
  if (!context || context.has_breaking_news !== true || !isFilledText(context.symbol)) return;
  const articles = Array.isArray(context.articles)
    ? context.articles.filter((article) => article !== null && typeof article === 'object') : [];
  const first = articles.length > 0 ? articles[0] : null;
  const entry = {
    headline: first ? textOf(first.headline) : 'Breaking news available',
    article_time: first ? textOf(first.article_time) : textOf(context.timestamp),
    keywords: Array.isArray(context.keywords) ? context.keywords.slice() : [],
    news_sentiment: isPresent(context.news_sentiment) ? context.news_sentiment : null,
    received_at: Date.now(),
  };
  newsContextCache.set(context.symbol, entry);
  markAlertsWithNews(context.symbol, entry);
  addContextArticles(context.symbol, articles);
}

function applyCachedNewsContext(alert) {
  const entry = newsContextCache.get(alert.symbol);
  if (!entry || Date.now() - entry.received_at > NEWS_CONTEXT_MAX_AGE_MS) return;
  alert.has_breaking_news = true;
  alert.news_headline = entry.headline;
  alert.latest_news_ts = entry.article_time;
  alert.breaking_news_keywords = entry.keywords.slice();
  if (entry.news_sentiment !== null) alert.news_sentiment = entry.news_sentiment;
}

// ---- News pane ----

const NEWS_LIST_LIMIT = 200;
const NEWS_SYMBOLS_IN_ITEM = 3;
const CLASS_NEWS_ITEM = 'news-item';
const CLASS_CONTRACT_NEWS = 'contract-news';
const CLASS_NEWS_SELECTED = 'selected';

// Articles held back during a pause; the buffer keeps no more than the live list can take back,
// while the label counts every article that arrived.
let pausedNewsCount = 0;

const PROVIDER_SOURCES = {
  BZ: 'ibkr-bz',
  'DJ-N': 'ibkr-djnl',
  'DJ-RTG': 'ibkr-djnl',
  'DJ-RTS': 'ibkr-djnl',
  FLY: 'ibkr-fly',
};

const NEWS_SOURCE_BADGES = {
  benzinga: { class: 'bz', text: 'BZ' },
  'ibkr-bz': { class: 'bz', text: 'BZ' },
  'dow jones': { class: 'dj', text: 'DJ' },
  dowjones: { class: 'dj', text: 'DJ' },
  'ibkr-djnl': { class: 'dj', text: 'DJ' },
  fly: { class: 'fly', text: 'FLY' },
  'fly on the wall': { class: 'fly', text: 'FLY' },
  'ibkr-fly': { class: 'fly', text: 'FLY' },
  alpaca: { class: 'alp', text: 'ALP' },
};

function providerCodeToSource(provider) {
  if (!isFilledText(provider)) return 'ibkr';
  const code = String(provider);
  const upper = code.toUpperCase();
  return Object.prototype.hasOwnProperty.call(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : code;
}

function knownNewsSource(source) {
  if (!isFilledText(source)) return null;
  const name = String(source).toLowerCase();
  return Object.prototype.hasOwnProperty.call(NEWS_SOURCE_BADGES, name) ? NEWS_SOURCE_BADGES[name] : null;
}

function getNewsSourceClass(source) {
  const known = knownNewsSource(source);
  return known ? known.class : '';
}

function getShortSourceName(source) {
  if (!isFilledText(source)) return 'UNK';
  const known = knownNewsSource(source);
  if (known) return known.text;
  return Array.from(String(source)).slice(0, 3).join('').toUpperCase();
}

function markAlertsWithNews(symbol, entry) {
  let changed = false;
  for (const alert of alerts) {
    if (alert.symbol !== symbol) continue;
    alert.has_breaking_news = true;
    alert.news_headline = entry.headline;
    alert.latest_news_ts = entry.article_time;
    alert.breaking_news_keywords = entry.keywords.slice();
    if (entry.news_sentiment !== null) alert.news_sentiment = entry.news_sentiment;
    changed = true;
  }
  if (changed) scheduleRender('alerts');
}

function articleTimeValue(article) {
  const time = parseTime(article.article_time);
  return Number.isNaN(time) ? -Infinity : time;
}

// Oldest first, so the newest article of the context ends at the top of the pane.
function addContextArticles(symbol, articles) {
  if (articles.length === 0) return;
  const known = new Set(newsArticles.concat(pausedNewsArticles).map((item) => textOf(item.article_id)));
  const byTime = articles.slice().sort((a, b) => articleTimeValue(a) - articleTimeValue(b));
  for (const article of byTime) {
    const id = textOf(article.article_id);
    if (known.has(id)) continue;
    known.add(id);
    addNewsArticle({
      article_id: article.article_id,
      source: providerCodeToSource(article.provider),
      symbols: [symbol],
      headline: article.headline,
      summary: null,
      url: null,
      author: null,
      timestamp: article.article_time,
      created_at: null,
      is_contract_news: true,
      has_content: false,
    });
  }
}

function holdNewsArticle(article) {
  pausedNewsArticles.unshift(article);
  if (pausedNewsArticles.length > NEWS_LIST_LIMIT) pausedNewsArticles.length = NEWS_LIST_LIMIT;
  pausedNewsCount += 1;
  updateNewsPauseLabel();
}

function toggleNewsPause() {
  isNewsPaused = pauseNewsCheckbox.checked;
  if (!isNewsPaused) {
    if (pausedNewsArticles.length > 0) {
      newsArticles = pausedNewsArticles.concat(newsArticles).slice(0, NEWS_LIST_LIMIT);
      pausedNewsArticles = [];
      renderNewsList(false);
    }
    pausedNewsCount = 0;
  }
  updateNewsPauseLabel();
}

// The label's text sits beside the checkbox inside one label element; only that text changes,
// so the checkbox keeps its focus.
function updateNewsPauseLabel() {
  const text = isNewsPaused && pausedNewsCount > 0 ? ` Pause (${pausedNewsCount})` : ' Pause';
  const next = pauseNewsCheckbox.nextSibling;
  if (next && next.nodeType === Node.TEXT_NODE) next.nodeValue = text;
  else pauseNewsCheckbox.after(text);
}

function toggleNewsFilter() {
  filterNewsBySymbol = filterNewsBySymbolCheckbox.checked;
  renderNewsList(false);
  saveFilterSettings();
}

function articleSymbols(article) {
  return Array.isArray(article.symbols) ? article.symbols : [];
}

function newsItemsToShow() {
  const selection = selectedSymbols.size > 0;
  if (selection && Array.isArray(symbolNewsArticles) && symbolNewsArticles.length > 0) {
    return symbolNewsArticles;
  }
  if (!selection || !filterNewsBySymbol) return newsArticles;
  return newsArticles.filter((article) => articleSymbols(article).some((symbol) => selectedSymbols.has(symbol)));
}

function newsTimeText(article) {
  return isFilledText(article.timestamp) ? article.timestamp : article.created_at;
}

function createNewsItem(article, isNew) {
  const id = textOf(article.article_id);
  const item = element('div', CLASS_NEWS_ITEM);
  if (article.is_contract_news === true) item.classList.add(CLASS_CONTRACT_NEWS);
  if (selectedNewsItem !== null && id === selectedNewsItem) item.classList.add(CLASS_NEWS_SELECTED);
  if (isNew) item.classList.add(CLASS_NEW_ROW);
  item.dataset.articleId = id;
  const badge = element('span', 'news-source-badge', getShortSourceName(article.source));
  addClassToken(badge, getNewsSourceClass(article.source));
  const symbols = articleSymbols(article).slice(0, NEWS_SYMBOLS_IN_ITEM).map(textOf).join(', ');
  item.append(
    badge,
    element('span', 'news-symbols', symbols),
    element('span', 'news-headline', textOf(article.headline)),
    element('span', 'news-time', formatDateTime(newsTimeText(article))),
  );
  return item;
}

function clearNewsFlash() {
  for (const item of newsList.querySelectorAll(`.${CLASS_NEWS_ITEM}.${CLASS_NEW_ROW}`)) {
    item.classList.remove(CLASS_NEW_ROW);
  }
}

function renderNewsList(isNew = false) {
  if (isLoadingSymbolNews) {
    newsList.replaceChildren(element('div', 'news-loading', 'Loading news...'));
    return;
  }
  const fragment = document.createDocumentFragment();
  newsItemsToShow().forEach((article, index) => {
    fragment.append(createNewsItem(article, isNew && index === 0));
  });
  newsList.replaceChildren(fragment);
  if (isNew) setTimeout(clearNewsFlash, NEW_ROW_FLASH_MS);
}

function selectNewsItem(articleId) {
  selectedNewsItem = articleId;
  scheduleRender('news');
}

function liveIndexOfSelectedNews() {
  if (selectedNewsItem === null) return -1;
  return newsArticles.findIndex((article) => textOf(article.article_id) === selectedNewsItem);
}

function moveNewsSelection(index) {
  selectedNewsItem = textOf(newsArticles[index].article_id);
  renderNewsList(false);
  scrollNewsItemIntoView(selectedNewsItem);
}

function selectNextNewsItem() {
  if (newsArticles.length === 0) return;
  const index = liveIndexOfSelectedNews();
  moveNewsSelection(index < 0 || index === newsArticles.length - 1 ? 0 : index + 1);
}

function selectPrevNewsItem() {
  if (newsArticles.length === 0) return;
  const index = liveIndexOfSelectedNews();
  moveNewsSelection(index <= 0 ? newsArticles.length - 1 : index - 1);
}

function scrollNewsItemIntoView(articleId) {
  for (const item of newsList.children) {
    if (item.dataset.articleId === articleId) {
      item.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
      return;
    }
  }
}

function findNewsArticle(list, articleId) {
  return list.find((article) => textOf(article.article_id) === articleId) || null;
}

// Only the live list: an item shown from the selection's news opens by double click alone.
function openSelectedNewsItem() {
  if (selectedNewsItem === null) return;
  const article = findNewsArticle(newsArticles, selectedNewsItem);
  if (article) openNewsModal(article);
}

function newsItemOf(event) {
  const item = event.target instanceof Element ? event.target.closest(`.${CLASS_NEWS_ITEM}`) : null;
  return item && newsList.contains(item) ? item : null;
}

function handleNewsListClick(event) {
  newsList.focus();
  const item = newsItemOf(event);
  if (item) selectNewsItem(item.dataset.articleId);
}

function handleNewsListDoubleClick(event) {
  const item = newsItemOf(event);
  if (!item) return;
  const id = item.dataset.articleId;
  const symbolNews = Array.isArray(symbolNewsArticles) ? symbolNewsArticles : [];
  const article = findNewsArticle(newsArticles, id) || findNewsArticle(symbolNews, id);
  if (article) openNewsModal(article);
}

// Enter is taken here and marked handled, so the page-wide Enter shortcut leaves it alone and
// the dialog opens (and asks for the text) once.
function handleNewsListKey(event) {
  if (event.key === 'ArrowDown') {
    event.preventDefault();
    selectNextNewsItem();
  } else if (event.key === 'ArrowUp') {
    event.preventDefault();
    selectPrevNewsItem();
  } else if (event.key === 'Enter' && selectedNewsItem !== null) {
    event.preventDefault();
    openSelectedNewsItem();
  }
}

function wireNewsPane() {
  newsModalClose.addEventListener('click', closeNewsModal);
  newsModal.querySelector('.modal-backdrop').addEventListener('click', closeNewsModal);
  pauseNewsCheckbox.addEventListener('change', toggleNewsPause);
  filterNewsBySymbolCheckbox.addEventListener('change', toggleNewsFilter);
  newsList.addEventListener('click', handleNewsListClick);
  newsList.addEventListener('dblclick', handleNewsListDoubleClick);
  newsList.addEventListener('keydown', handleNewsListKey);
}

// ---- Article dialog ----

const ARTICLE_HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

// Formatting that survives in article text; links are rebuilt separately, every attribute goes.
const ARTICLE_TAGS = new Set([
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'em', 'strong', 'b', 'i', 'u', 's', 'sub', 'sup',
  'small', 'mark', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'blockquote', 'q', 'cite', 'pre', 'code',
  'table', 'caption', 'thead', 'tbody', 'tfoot', 'tr', 'th', 'td',
]);
const ARTICLE_DROPPED_TAGS = new Set(['script', 'style']);

// Counts the dialog's openings: an article text that arrives after another article was opened
// belongs to the earlier one and is dropped.
let newsModalRequest = 0;

function newsLinkAddress(text) {
  if (typeof text !== 'string') return null;
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? text : null;
  } catch {
    return null;
  }
}

function articleElementFor(source) {
  if (source.namespaceURI !== ARTICLE_HTML_NAMESPACE) return null;
  if (source.localName === 'a') {
    const href = newsLinkAddress(source.getAttribute('href'));
    if (href === null) return null;
    const link = document.createElement('a');
    link.href = href;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    return link;
  }
  return ARTICLE_TAGS.has(source.localName) ? document.createElement(source.localName) : null;
}

// The markup is parsed into a template, where nothing runs or loads, and rebuilt node by node in
// document order; an element off the list gives way to its content.
function sanitizeArticleHtml(markup) {
  const template = document.createElement('template');
  template.innerHTML = String(markup);
  const output = document.createDocumentFragment();
  const targets = new Map([[template.content, output]]);
  const walker = document.createTreeWalker(template.content, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.nodeType === Node.ELEMENT_NODE && ARTICLE_DROPPED_TAGS.has(node.localName)
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const parent = targets.get(node.parentNode);
    if (node.nodeType === Node.TEXT_NODE) {
      parent.append(document.createTextNode(node.data));
      continue;
    }
    const copy = articleElementFor(node);
    if (copy) parent.append(copy);
    targets.set(node, copy || parent);
  }
  return output;
}

function showArticleMarkup(markup) {
  newsModalContent.replaceChildren(sanitizeArticleHtml(markup));
}

function setNewsModalLink(url) {
  const href = newsLinkAddress(url);
  if (href === null) {
    newsModalUrl.removeAttribute('href');
    newsModalUrl.style.display = 'none';
  } else {
    newsModalUrl.href = href;
    newsModalUrl.style.display = 'inline-block';
  }
}

async function openNewsModal(article) {
  newsModalRequest += 1;
  const request = newsModalRequest;
  newsModalHeadline.textContent = isFilledText(article.headline) ? String(article.headline) : 'News Article';
  newsModalSource.textContent = getShortSourceName(article.source);
  newsModalSource.className = 'news-source-badge';
  addClassToken(newsModalSource, getNewsSourceClass(article.source));
  newsModalSymbols.textContent = articleSymbols(article).map(textOf).join(', ');
  newsModalTime.textContent = formatDateTime(newsTimeText(article));
  newsModalContent.textContent = 'Loading...';
  setNewsModalLink(article.url);
  newsModal.classList.remove(CLASS_HIDDEN);
  let full;
  try {
    full = await invoke('fetch_article_content', { articleId: article.article_id });
  } catch (error) {
    console.error('Failed to fetch article content:', error);
    if (request !== newsModalRequest) return;
    if (isFilledText(article.summary)) showArticleMarkup(article.summary);
    else newsModalContent.textContent = `Failed to load content: ${errorText(error)}`;
    return;
  }
  if (request !== newsModalRequest) return;
  const fetched = full !== null && typeof full === 'object' ? full : {};
  if (isFilledText(fetched.content)) showArticleMarkup(fetched.content);
  else if (isFilledText(fetched.summary)) showArticleMarkup(fetched.summary);
  else newsModalContent.textContent = 'No content available.';
}

function newsKey(article) {
  return isFilledText(article.article_id) ? String(article.article_id) : textOf(article.headline);
}

function closeNewsModal() {
  newsModal.classList.add(CLASS_HIDDEN);
}

// ===== Pane: settings and dossier =====

const startupAlertsLimitInput = byId('startup-alerts-limit');
const startupNewsLimitInput = byId('startup-news-limit');

// Shown when the stored settings cannot be read, so a Save still sends a usable record.
const FALLBACK_FORM_VALUES = { apiUrl: '', protocol: 'ws', quicUrl: '', minTier: 'C', maxAlerts: '1000' };

function closeSettings() {
  settingsModal.classList.add(CLASS_HIDDEN);
}

function showVolume(value) {
  soundVolumeSlider.value = String(value);
  volumeDisplay.textContent = `${soundVolumeSlider.value}%`;
}

// A stored value outside a list's choices leaves the list with nothing selected.
function selectChoice(select, value) {
  select.value = value;
  if (select.value !== value) select.selectedIndex = -1;
}

function orDefault(value, fallback) {
  return isFilledText(value) ? String(value) : fallback;
}

function populateSettingsForm(settings) {
  apiUrlInput.value = textOf(settings.api_url);
  selectChoice(protocolSelect, orDefault(settings.protocol, 'ws'));
  quicUrlInput.value = textOf(settings.quic_url);
  apiKeyInput.value = textOf(settings.api_key);
  selectChoice(minTierSelect, textOf(settings.min_tier));
  maxAlertsInput.value = textOf(settings.max_alerts);
  startupAlertsLimitInput.value = isPresent(settings.startup_alerts_limit) ? String(settings.startup_alerts_limit) : '50';
  startupNewsLimitInput.value = isPresent(settings.startup_news_limit) ? String(settings.startup_news_limit) : '20';
  audioAlertsCheckbox.checked = settings.audio_alerts === true;
  selectChoice(alertSoundSelect, orDefault(settings.alert_sound, 'beep'));
  showVolume(isPresent(settings.sound_volume) ? settings.sound_volume : 30);
  selectChoice(floatColorSchemeSelect, orDefault(settings.float_color_scheme, 'green-cyan-red'));
  selectChoice(volumeColorSchemeSelect, orDefault(settings.volume_color_scheme, 'orange-magenta'));
}

function fillFallbackForm() {
  apiUrlInput.value = FALLBACK_FORM_VALUES.apiUrl;
  selectChoice(protocolSelect, FALLBACK_FORM_VALUES.protocol);
  quicUrlInput.value = FALLBACK_FORM_VALUES.quicUrl;
  selectChoice(minTierSelect, FALLBACK_FORM_VALUES.minTier);
  maxAlertsInput.value = FALLBACK_FORM_VALUES.maxAlerts;
  audioAlertsCheckbox.checked = true;
}

async function openSettings() {
  settingsModal.classList.remove(CLASS_HIDDEN);
  try {
    const settings = await invoke('get_settings');
    currentSettings = settings;
    populateSettingsForm(settings);
  } catch (error) {
    console.error('Failed to get settings:', error);
    fillFallbackForm();
  }
}

function toggleSettings() {
  if (settingsModal.classList.contains(CLASS_HIDDEN)) openSettings();
  else closeSettings();
}

// Empty or unreadable number fields give null; the caller decides what null means.
function readInteger(input) {
  const value = Number.parseInt(input.value, 10);
  return Number.isNaN(value) ? null : value;
}

function orNull(text) {
  return text === '' ? null : text;
}

function storedOrNull(key) {
  return currentSettings && isPresent(currentSettings[key]) ? currentSettings[key] : null;
}

// The back end replaces its settings whole, so every key goes out on every save.
function buildSettingsFromForm() {
  const settings = {
    api_url: orNull(apiUrlInput.value.trim()),
    api_key: orNull(apiKeyInput.value.trim()),
    protocol: protocolSelect.value,
    quic_url: quicUrlInput.value.trim(),
    min_tier: minTierSelect.value,
    max_alerts: readInteger(maxAlertsInput),
    audio_alerts: audioAlertsCheckbox.checked,
  };
  for (const [flag, key] of Object.entries(FILTER_SETTING_KEYS)) settings[key] = filters[flag];
  const startupAlerts = readInteger(startupAlertsLimitInput);
  const startupNews = readInteger(startupNewsLimitInput);
  Object.assign(settings, {
    float_color_scheme: floatColorSchemeSelect.value,
    volume_color_scheme: volumeColorSchemeSelect.value,
    alert_sound: alertSoundSelect.value,
    sound_volume: readInteger(soundVolumeSlider),
    filter_news_by_symbol: filterNewsBySymbol,
    filter_patterns_by_symbol: filterPatternsBySymbol,
    max_float_filter: filters.max_float,
    startup_alerts_limit: startupAlerts === null ? 50 : startupAlerts,
    startup_news_limit: startupNews === null ? 20 : startupNews,
    bottom_panes_height: storedOrNull('bottom_panes_height'),
    pattern_pane_ratio: storedOrNull('pattern_pane_ratio'),
  });
  return settings;
}

function errorText(error) {
  if (error instanceof Error) return error.message;
  return textOf(error);
}

// Runs only for a form the web view has already checked (ranges and steps of the number fields).
async function saveSettings(event) {
  event.preventDefault();
  const settings = buildSettingsFromForm();
  try {
    await invoke('update_settings', { settings });
  } catch (error) {
    console.error('Failed to save settings:', error);
    window.alert(`Failed to save settings: ${errorText(error)}`);
    return;
  }
  const schemesChanged = colorSchemes.float !== settings.float_color_scheme
    || colorSchemes.volume !== settings.volume_color_scheme;
  currentSettings = settings;
  audioEnabled = settings.audio_alerts;
  colorSchemes.float = settings.float_color_scheme;
  colorSchemes.volume = settings.volume_color_scheme;
  soundType = settings.alert_sound;
  soundVolume = settings.sound_volume / 100;
  if (schemesChanged) renderAlerts();
  closeSettings();
}

function toggleApiKeyVisibility() {
  const nowShown = apiKeyInput.type === 'password';
  apiKeyInput.type = nowShown ? 'text' : 'password';
  apikeyToggle.title = nowShown ? 'Hide key' : 'Show key';
}

// The new volume is heard at once, also by the test sound, and outlives a Cancel.
function handleVolumeInput() {
  volumeDisplay.textContent = `${soundVolumeSlider.value}%`;
  soundVolume = Number(soundVolumeSlider.value) / 100;
}

function wireSettingsDialog() {
  settingsBtn.addEventListener('click', openSettings);
  settingsClose.addEventListener('click', closeSettings);
  settingsCancel.addEventListener('click', closeSettings);
  settingsModal.querySelector('.modal-backdrop').addEventListener('click', closeSettings);
  settingsForm.addEventListener('submit', saveSettings);
  apikeyToggle.addEventListener('click', toggleApiKeyVisibility);
  soundVolumeSlider.addEventListener('input', handleVolumeInput);
  testSoundBtn.addEventListener('click', testSound);
}

// ===== Pane: dossier =====

const DOSSIER_PER_PAGE = 50;

let dossierSymbol = null;
let dossierAlertPage = 1;
let dossierAlertPages = 0;
let dossierNewsPage = 1;
let dossierNewsPages = 0;
// Each opening and each closing takes a new token; an answer carrying an older one belongs to
// a dossier the user has left and is dropped, so it cannot fill the panel with another symbol.
let dossierRequestToken = 0;
// Token of the opening whose next page is being fetched, so a second click cannot append it twice.
let dossierAlertsLoadingToken = null;
let dossierNewsLoadingToken = null;

function showBlock(node, shown) {
  node.style.display = shown ? '' : 'none';
}

function requireKeys(record, keys, what) {
  if (record === null || typeof record !== 'object') throw new Error(`${what} is not an object`);
  for (const key of keys) {
    if (!isPresent(record[key])) throw new Error(`${what} lacks "${key}"`);
  }
}

function requireList(record, key, what) {
  if (!Array.isArray(record[key])) throw new Error(`${what} lacks the list "${key}"`);
  return record[key];
}

function formatNumber(n) {
  if (!isPresent(n)) return '-';
  const number = Number(n);
  if (number >= 1e9) return `${(number / 1e9).toFixed(2)}B`;
  if (number >= 1e6) return `${(number / 1e6).toFixed(2)}M`;
  if (number >= 1e3) return `${(number / 1e3).toFixed(1)}K`;
  return number.toLocaleString();
}

function reverseSplitText(profile) {
  if (!isFilledText(profile.last_reverse_split)) return '-';
  const ratio = profile.last_reverse_split_ratio;
  const hasRatio = isFilledText(ratio) && Number(ratio) !== 0;
  return formatDateTime(profile.last_reverse_split) + (hasRatio ? ` (${textOf(ratio)}:1)` : '');
}

function profileItem(label, value, wide = false) {
  const item = element('div', wide ? 'dossier-profile-item full-width' : 'dossier-profile-item');
  item.append(element('span', 'label', label), element('span', 'value', value));
  return item;
}

function renderDossierProfile(profile) {
  requireKeys(profile, ['total_alerts', 'total_news'], 'profile');
  const marketCap = profile.market_cap;
  const hasMarketCap = isPresent(marketCap) && Number(marketCap) !== 0;
  dossierProfile.replaceChildren(
    profileItem('Company', dashIfEmpty(profile.company_name), true),
    profileItem('Sector', dashIfEmpty(profile.sector)),
    profileItem('Industry', dashIfEmpty(profile.industry)),
    profileItem('Country', dashIfEmpty(profile.country)),
    profileItem('ETF', profile.is_etf === true ? 'Yes' : 'No'),
    profileItem('Float', formatNumber(profile.float_shares)),
    profileItem('Shares Out', formatNumber(profile.shares_outstanding)),
    profileItem('Market Cap', hasMarketCap ? `$${formatNumber(marketCap)}` : '-'),
    profileItem('Shortable', formatNumber(profile.shortable_shares)),
    profileItem('R/S', reverseSplitText(profile)),
    profileItem('Total Alerts', Number(profile.total_alerts).toLocaleString()),
    profileItem('Total News', Number(profile.total_news).toLocaleString()),
    profileItem('First Alert', isFilledText(profile.first_alert) ? formatDateTime(profile.first_alert) : '-'),
    profileItem('Last Alert', isFilledText(profile.last_alert) ? formatDateTime(profile.last_alert) : '-'),
  );
}

function dossierAlertItem(entry) {
  const item = element('div', 'dossier-alert-item');
  const badge = typeBadge(entry.alert_type);
  const move = Number(entry.percent_move);
  const rising = move >= 0;
  const price = element('span', 'dossier-alert-price', `$${Number(entry.price).toFixed(2)} `);
  price.append(element('span', rising ? 'move positive' : 'move negative',
    `${rising ? '+' : ''}${move.toFixed(1)}%`));
  const tier = element('span', 'tier-badge', textOf(entry.quality_tier));
  addClassToken(tier, `tier-${textOf(entry.quality_tier).toLowerCase()}`);
  item.append(element('span', 'dossier-alert-time', formatDateTime(entry.timestamp)), badge, price, tier);
  return item;
}

function dossierNewsItem(entry) {
  const item = element('div', 'dossier-news-item');
  item.dataset.articleId = textOf(entry.article_id);
  const meta = element('div', 'dossier-news-meta');
  const source = element('span', 'news-source-badge', textOf(entry.source));
  addClassToken(source, `source-${getNewsSourceClass(entry.source)}`);
  meta.append(element('span', '', formatDateTime(entry.timestamp)), source);
  item.append(meta, element('div', 'dossier-news-headline', textOf(entry.headline)));
  return item;
}

// Checks the whole page before touching the list, so a bad answer leaves the list as it was.
function renderHistoryPage(data, append, view) {
  requireKeys(data, ['page', 'pages', 'total'], view.what);
  const entries = requireList(data, view.listKey, view.what);
  for (const entry of entries) requireKeys(entry, view.entryKeys, `${view.what} entry`);
  const items = entries.map(view.build);
  view.setPages(data.page, data.pages);
  view.count.textContent = `(${data.total})`;
  if (append) view.list.append(...items);
  else view.list.replaceChildren(...items);
  showBlock(view.button, data.page < data.pages);
}

function renderDossierAlerts(data, append) {
  renderHistoryPage(data, append, {
    what: 'alert page',
    listKey: 'alerts',
    entryKeys: ['price', 'percent_move', 'quality_tier'],
    build: dossierAlertItem,
    setPages: (page, pages) => { dossierAlertPage = page; dossierAlertPages = pages; },
    count: dossierAlertCount,
    list: dossierAlerts,
    button: dossierLoadMoreAlerts,
  });
}

function renderDossierNews(data, append) {
  renderHistoryPage(data, append, {
    what: 'news page',
    listKey: 'articles',
    entryKeys: ['article_id'],
    build: dossierNewsItem,
    setPages: (page, pages) => { dossierNewsPage = page; dossierNewsPages = pages; },
    count: dossierNewsCount,
    list: dossierNews,
    button: dossierLoadMoreNews,
  });
}

function normaliseSymbol(symbol) {
  return isPresent(symbol) ? String(symbol).trim().toUpperCase() : '';
}

async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
  const wanted = normaliseSymbol(symbol);
  if (!wanted) return;
  dossierRequestToken += 1;
  const token = dossierRequestToken;
  dossierSymbol = wanted;
  dossierAlertPage = 1;
  dossierNewsPage = 1;
  dossierSymbolTitle.textContent = wanted;
  dossierLoading.textContent = 'Loading...';
  showBlock(dossierLoading, true);
  showBlock(dossierContent, false);
  dossierAlerts.replaceChildren();
  dossierNews.replaceChildren();
  showBlock(dossierLoadMoreAlerts, false);
  showBlock(dossierLoadMoreNews, false);
  dossierPanel.classList.remove(CLASS_HIDDEN);
  chartAlertTimestamp = isFilledText(alertTimestamp) ? String(alertTimestamp) : null;
  chartAlertPrice = isPresent(alertPrice) && Number.isFinite(Number(alertPrice)) ? Number(alertPrice) : null;

  const steps = [
    ['fetch_symbol_profile', { symbol: wanted }, renderDossierProfile],
    ['fetch_symbol_alerts', { symbol: wanted, page: 1, perPage: DOSSIER_PER_PAGE },
      (data) => renderDossierAlerts(data, false)],
    ['fetch_symbol_news', { symbol: wanted, page: 1, perPage: DOSSIER_PER_PAGE },
      (data) => renderDossierNews(data, false)],
  ];
  try {
    for (const [command, args, render] of steps) {
      const result = await invoke(command, args);
      if (token !== dossierRequestToken) return;
      render(result);
    }
  } catch (error) {
    if (token !== dossierRequestToken) return;
    console.error('Failed to load dossier:', error);
    dossierLoading.textContent = `Failed to load: ${errorText(error)}`;
    return;
  }
  showBlock(dossierLoading, false);
  showBlock(dossierContent, true);
  loadChart(wanted);
}

function closeSymbolDossier() {
  destroyChart();
  dossierPanel.classList.add(CLASS_HIDDEN);
  dossierSymbol = null;
  dossierRequestToken += 1;
}

async function loadMoreHistory(kind) {
  const alertsKind = kind === 'alerts';
  const page = alertsKind ? dossierAlertPage : dossierNewsPage;
  const pages = alertsKind ? dossierAlertPages : dossierNewsPages;
  const loadingToken = alertsKind ? dossierAlertsLoadingToken : dossierNewsLoadingToken;
  if (dossierSymbol === null || page >= pages || loadingToken === dossierRequestToken) return;
  const token = dossierRequestToken;
  const setLoading = (value) => {
    if (alertsKind) dossierAlertsLoadingToken = value;
    else dossierNewsLoadingToken = value;
  };
  setLoading(token);
  try {
    const data = await invoke(alertsKind ? 'fetch_symbol_alerts' : 'fetch_symbol_news',
      { symbol: dossierSymbol, page: page + 1, perPage: DOSSIER_PER_PAGE });
    if (token !== dossierRequestToken) return;
    if (alertsKind) renderDossierAlerts(data, true);
    else renderDossierNews(data, true);
  } catch (error) {
    console.error(alertsKind ? 'Failed to load more alerts:' : 'Failed to load more news:', error);
  } finally {
    if ((alertsKind ? dossierAlertsLoadingToken : dossierNewsLoadingToken) === token) setLoading(null);
  }
}

function loadMoreDossierAlerts() {
  return loadMoreHistory('alerts');
}

function loadMoreDossierNews() {
  return loadMoreHistory('news');
}

function handleDossierNewsClick(event) {
  const item = event.target.closest('.dossier-news-item');
  if (!item || !dossierNews.contains(item) || !item.dataset.articleId) return;
  const headline = item.querySelector('.dossier-news-headline');
  const source = item.querySelector('.news-source-badge');
  const time = item.querySelector('.dossier-news-meta span');
  openNewsModal({
    article_id: item.dataset.articleId,
    headline: headline ? headline.textContent : '',
    source: source ? source.textContent : '',
    symbols: [dossierSymbol],
    timestamp: time ? time.textContent : '',
    url: null,
    summary: null,
  });
}

function handleDossierSearchKey(event) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  const text = dossierSearchInput.value.trim();
  if (!text) return;
  openSymbolDossier(text);
  dossierSearchInput.value = '';
  dossierSearchInput.blur();
}

function openDossierFromRow(row) {
  const { timestamp, price } = rowAlertTimeAndPrice(row);
  openSymbolDossier(row.dataset.symbol, timestamp, price);
}

// Wired when the script loads, before start-up: the dossier works while start-up still waits.
function wireDossier() {
  dossierClose.addEventListener('click', closeSymbolDossier);
  ctxSymbolDetails.addEventListener('click', showContextSymbolDetails);
  dossierLoadMoreAlerts.addEventListener('click', loadMoreDossierAlerts);
  dossierLoadMoreNews.addEventListener('click', loadMoreDossierNews);
  dossierNews.addEventListener('click', handleDossierNewsClick);
  dossierSearchInput.addEventListener('keydown', handleDossierSearchKey);
  for (const button of document.querySelectorAll('.chart-tf-btn')) {
    button.addEventListener('click', () => selectChartTimeframe(button));
  }
  alertTbody.addEventListener('mouseover', handlePreviewHover);
  alertTbody.addEventListener('mouseout', handlePreviewLeave);
  document.addEventListener('click', destroyChartPreview);
}

// ===== Chart =====

const chartContainer = byId('dossier-chart');
const chartStatus = byId('dossier-chart-status');
const chartPreview = byId('chart-preview');

const CHART_BAR_LIMIT = 1000;
const CHART_REFRESH_MS = 5000;
const PREVIEW_BAR_LIMIT = 120;
const PREVIEW_TIMEFRAME = '1m';
const PREVIEW_HOVER_MS = 500;
const PREVIEW_WIDTH_PX = 300;
const PREVIEW_HEIGHT_PX = 180;
const PREVIEW_GAP_PX = 8;
const PREVIEW_RAISE_PX = 40;
const ALERT_MARK_COLOUR = '#ff9800';
const UP_COLOUR = '#26a69a';
const DOWN_COLOUR = '#ef5350';
const CANDLE_COLOURS = {
  upColor: UP_COLOUR, borderUpColor: UP_COLOUR, wickUpColor: UP_COLOUR,
  downColor: DOWN_COLOUR, borderDownColor: DOWN_COLOUR, wickDownColor: DOWN_COLOUR,
};

let chartInstance = null;
let chartCandleSeries = null;
let chartVolumeSeries = null;
let chartTimeframe = '5s';
let chartRefreshInterval = null;
let chartAlertTimestamp = null;
let chartAlertPrice = null;
let chartPreviewInstance = null;
let chartPreviewHoverTimer = null;
// A full load or the chart's removal takes a new token; a late answer for the chart it
// replaced (another symbol or timeframe) is dropped instead of drawn over the new one.
let chartLoadToken = 0;
// The same for the preview: a leave, a click or a later hover drops a preview still loading.
let chartPreviewToken = 0;

// The library shows times as UTC; shifting every bar by the local offset makes the axis local.
function localOffsetSeconds() {
  return -new Date().getTimezoneOffset() * 60;
}

function barChartTime(text, offset) {
  return Math.floor(Date.parse(text) / 1000) + offset;
}

// null or an empty list means no bars; any other non-list cannot be drawn.
function candleList(result) {
  if (!isPresent(result)) return [];
  if (!Array.isArray(result)) throw new Error('candles are not a list');
  return result;
}

function candlePoints(bars, offset) {
  return bars.map((bar) => ({
    time: barChartTime(bar.ts, offset),
    open: bar.open,
    high: bar.high,
    low: bar.low,
    close: bar.close,
  }));
}

function removeChart() {
  if (chartRefreshInterval !== null) clearInterval(chartRefreshInterval);
  chartRefreshInterval = null;
  if (chartInstance) chartInstance.remove();
  chartInstance = null;
  chartCandleSeries = null;
  chartVolumeSeries = null;
}

// The chart library formats its axis labels with the web view's language, which under the C or
// POSIX locale is "C": not a language tag, so every label throws and the chart stays blank.
function chartLocaleOptions() {
  try {
    if (Intl.getCanonicalLocales(navigator.language).length > 0) return {};
  } catch (error) {
    // falls through to a fixed language
  }
  return { localization: { locale: 'en-US' } };
}

function createChart() {
  removeChart();
  const charts = window.LightweightCharts;
  chartInstance = charts.createChart(chartContainer, {
    layout: { background: { color: '#131722' }, textColor: '#9B9EA3', attributionLogo: false },
    grid: { vertLines: { color: '#1E222D' }, horzLines: { color: '#1E222D' } },
    crosshair: { mode: charts.CrosshairMode.Normal },
    rightPriceScale: { borderColor: '#2B2B43' },
    timeScale: {
      borderColor: '#2B2B43',
      timeVisible: chartTimeframe !== 'D',
      secondsVisible: chartTimeframe === '5s',
    },
    ...chartLocaleOptions(),
  });
  chartCandleSeries = chartInstance.addCandlestickSeries(CANDLE_COLOURS);
  chartVolumeSeries = chartInstance.addHistogramSeries({
    color: UP_COLOUR,
    priceFormat: { type: 'volume' },
    priceScaleId: '',
  });
  chartInstance.priceScale('').applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
}

function destroyChart() {
  chartLoadToken += 1;
  removeChart();
  chartAlertTimestamp = null;
  chartAlertPrice = null;
}

// Scans from the oldest bar; only a strictly nearer bar wins, so a tie keeps the older one.
function nearestBarTime(times, target) {
  let best = times[0];
  let bestDistance = Math.abs(times[0] - target);
  for (const time of times) {
    const distance = Math.abs(time - target);
    if (distance < bestDistance) {
      best = time;
      bestDistance = distance;
    }
  }
  return best;
}

function drawChartBars(bars, isRefresh, timeframe) {
  const offset = localOffsetSeconds();
  bars.reverse();
  let range = null;
  if (isRefresh) {
    try {
      range = chartInstance.timeScale().getVisibleLogicalRange();
    } catch {
      range = null;
    }
  } else {
    createChart();
  }
  const candles = candlePoints(bars, offset);
  const volumes = bars.map((bar, index) => ({
    time: candles[index].time,
    value: bar.volume,
    color: bar.close >= bar.open ? 'rgba(38, 166, 154, 0.4)' : 'rgba(239, 83, 80, 0.4)',
  }));
  chartCandleSeries.setData(candles);
  chartVolumeSeries.setData(volumes);
  if (!isRefresh) chartInstance.timeScale().fitContent();
  else if (range) chartInstance.timeScale().setVisibleLogicalRange(range);
  const alertTime = chartAlertTimestamp === null ? NaN : Date.parse(chartAlertTimestamp);
  if (!Number.isNaN(alertTime)) {
    const target = Math.floor(alertTime / 1000) + offset;
    chartCandleSeries.setMarkers([{
      time: nearestBarTime(candles.map((candle) => candle.time), target),
      position: 'aboveBar',
      color: ALERT_MARK_COLOUR,
      shape: 'arrowDown',
      text: 'ALERT',
    }]);
  }
  if (!isRefresh && chartAlertPrice !== null && chartAlertPrice !== 0) {
    chartCandleSeries.createPriceLine({
      price: chartAlertPrice,
      color: ALERT_MARK_COLOUR,
      lineWidth: 1,
      lineStyle: window.LightweightCharts.LineStyle.Dashed,
      axisLabelVisible: true,
      title: 'Alert',
    });
  }
  chartStatus.textContent = `${bars.length} bars \u00b7 ${timeframe}`;
}

function startChartRefresh() {
  if (chartRefreshInterval !== null) clearInterval(chartRefreshInterval);
  chartRefreshInterval = setInterval(() => {
    if (dossierSymbol !== null) loadChart(dossierSymbol, true);
  }, CHART_REFRESH_MS);
}

// A refresh fails quietly: the chart keeps its bars and the timer goes on.
async function loadChart(symbol, isRefresh = false) {
  if (!symbol) return;
  if (isRefresh && !chartInstance) return;
  if (!isRefresh) {
    chartLoadToken += 1;
    chartStatus.textContent = 'Loading...';
  }
  const token = chartLoadToken;
  const timeframe = chartTimeframe;
  try {
    const bars = candleList(await invoke('fetch_candles', { symbol, timeframe, limit: CHART_BAR_LIMIT }));
    if (token !== chartLoadToken || (isRefresh && symbol !== dossierSymbol)) return;
    if (bars.length === 0) {
      if (!isRefresh) {
        chartStatus.textContent = 'No bar data available';
        createChart();
      }
      return;
    }
    drawChartBars(bars, isRefresh, timeframe);
    if (!isRefresh) startChartRefresh();
  } catch (error) {
    if (isRefresh || token !== chartLoadToken) return;
    console.error('Failed to load chart:', error);
    chartStatus.textContent = 'Failed to load chart data';
  }
}

function selectChartTimeframe(button) {
  for (const other of document.querySelectorAll('.chart-tf-btn')) other.classList.remove('active');
  button.classList.add('active');
  chartTimeframe = button.dataset.tf;
  if (dossierSymbol !== null) loadChart(dossierSymbol);
}

function destroyChartPreview() {
  if (chartPreviewHoverTimer !== null) clearTimeout(chartPreviewHoverTimer);
  chartPreviewHoverTimer = null;
  chartPreviewToken += 1;
  if (chartPreviewInstance) chartPreviewInstance.remove();
  chartPreviewInstance = null;
  chartPreview.style.display = 'none';
}

// The rows that show the same alert as the given row: an alert's first row and the second and
// headline rows after it; a group member's row stands alone.
function alertRowSpan(row) {
  const sameAlert = (other) => other !== null && other.dataset.symbol === row.dataset.symbol
    && other.dataset.alertTimestamp === row.dataset.alertTimestamp
    && other.dataset.alertPrice === row.dataset.alertPrice;
  let first = row;
  while (!first.classList.contains('alert-row-1') && sameAlert(first.previousElementSibling)) {
    first = first.previousElementSibling;
  }
  let last = row;
  while (sameAlert(last.nextElementSibling) && !last.nextElementSibling.classList.contains('alert-row-1')) {
    last = last.nextElementSibling;
  }
  return { first, last };
}

// Beside the row when the window has room on its right or left (the row's top 40 px up).
// Rows as wide as the window get it under the alert's last row, or over its first row where
// the window has no room below, level with the pointer: never over the alert itself. The
// whole preview stays inside the window.
function placeChartPreview(row, pointerX) {
  const box = row.getBoundingClientRect();
  const fullWidth = PREVIEW_WIDTH_PX + PREVIEW_GAP_PX;
  const fullHeight = PREVIEW_HEIGHT_PX + PREVIEW_GAP_PX;
  let left;
  let top = box.top - PREVIEW_RAISE_PX;
  if (box.right + fullWidth + PREVIEW_GAP_PX <= window.innerWidth) {
    left = box.right + PREVIEW_GAP_PX;
  } else if (box.left - fullWidth >= PREVIEW_GAP_PX) {
    left = box.left - fullWidth;
  } else {
    const { first, last } = alertRowSpan(row);
    const above = first.getBoundingClientRect().top - fullHeight;
    const below = last.getBoundingClientRect().bottom + PREVIEW_GAP_PX;
    const roomBelow = window.innerHeight - fullHeight - below;
    const roomAbove = above - PREVIEW_GAP_PX;
    left = pointerX - PREVIEW_WIDTH_PX / 2;
    top = roomBelow >= 0 || roomBelow >= roomAbove ? below : above;
  }
  chartPreview.style.left = `${clamp(left, PREVIEW_GAP_PX, window.innerWidth - fullWidth)}px`;
  chartPreview.style.top = `${clamp(top, PREVIEW_GAP_PX, window.innerHeight - fullHeight)}px`;
}

const ROW_KINDS = ['alert-row-1', 'alert-row-2', 'alert-row-3', 'group-child'];
const rowKind = (row) => ROW_KINDS.filter((kind) => row.classList.contains(kind)).join(' ');

// The row that shows the same alert as a row a render has replaced (same kind of row, symbol,
// time and price), or null.
function currentRowOf(row) {
  if (row.isConnected) return row;
  const { symbol, alertTimestamp, alertPrice } = row.dataset;
  const kind = rowKind(row);
  for (const candidate of alertTbody.rows) {
    const data = candidate.dataset;
    if (data.symbol === symbol && data.alertTimestamp === alertTimestamp && data.alertPrice === alertPrice
      && rowKind(candidate) === kind) return candidate;
  }
  return null;
}

async function showChartPreview(hoveredRow, symbol, pointerX) {
  chartPreviewHoverTimer = null;
  chartPreviewToken += 1;
  const token = chartPreviewToken;
  try {
    const bars = candleList(await invoke('fetch_candles',
      { symbol, timeframe: PREVIEW_TIMEFRAME, limit: PREVIEW_BAR_LIMIT }));
    if (token !== chartPreviewToken || bars.length === 0) return;
    // A full render meanwhile (grouping, a news context) replaced the hovered row.
    const row = currentRowOf(hoveredRow);
    if (row === null) return;
    if (chartPreviewInstance) chartPreviewInstance.remove();
    chartPreviewInstance = null;
    placeChartPreview(row, pointerX);
    chartPreview.style.display = 'block';
    chartPreview.innerHTML = `<div class="chart-preview-title">${escapeHtml(symbol)} (1m)</div>`
      + '<div id="chart-preview-canvas"></div>';
    const charts = window.LightweightCharts;
    chartPreviewInstance = charts.createChart(chartPreview.lastElementChild, {
      width: PREVIEW_WIDTH_PX,
      height: 155,
      layout: { background: { color: '#1a1e2e' }, textColor: '#9B9EA3', fontSize: 9, attributionLogo: false },
      grid: { vertLines: { color: '#1E222D' }, horzLines: { color: '#1E222D' } },
      rightPriceScale: { borderColor: '#2B2B43', scaleMargins: { top: 0.05, bottom: 0.05 } },
      timeScale: { borderColor: '#2B2B43', timeVisible: true, secondsVisible: false },
      crosshair: { mode: charts.CrosshairMode.Normal },
      handleScroll: false,
      handleScale: false,
      ...chartLocaleOptions(),
    });
    const series = chartPreviewInstance.addCandlestickSeries(CANDLE_COLOURS);
    bars.reverse();
    series.setData(candlePoints(bars, localOffsetSeconds()));
    chartPreviewInstance.timeScale().fitContent();
  } catch (error) {
    console.error('Chart preview error:', error);
  }
}

function handlePreviewHover(event) {
  const row = event.target.closest('tr');
  if (!row || !alertTbody.contains(row) || !isFilledText(row.dataset.symbol)) return;
  const symbol = row.dataset.symbol;
  if (dossierSymbol !== null && dossierSymbol === normaliseSymbol(symbol)) return;
  if (chartPreviewHoverTimer !== null) clearTimeout(chartPreviewHoverTimer);
  const pointerX = event.clientX;
  chartPreviewHoverTimer = setTimeout(() => showChartPreview(row, symbol, pointerX), PREVIEW_HOVER_MS);
}

function handlePreviewLeave(event) {
  const row = event.target.closest('tr');
  if (!row || !alertTbody.contains(row)) return;
  if (event.relatedTarget instanceof Node && row.contains(event.relatedTarget)) return;
  destroyChartPreview();
}

// ===== Start-up =====

const EVENT_HANDLERS = [
  [EVENT_NEW_ALERT, addAlert],
  [EVENT_CONNECTION_STATUS, setConnectionStatus],
  [EVENT_AUDIO_ALERT, playAlertSound],
  [EVENT_NEW_PATTERN, addPatternAlert],
  [EVENT_PATTERN_CONNECTION_STATUS, setPatternConnectionStatus],
  [EVENT_NEW_NEWS, addNewsArticle],
  [EVENT_NEWS_CONNECTION_STATUS, setNewsConnectionStatus],
  [EVENT_NEWS_CONTEXT, handleNewsContext],
];

function alertMergeKey(alert) {
  return `${textOf(alert.symbol)}-${textOf(alert.timestamp)}-${textOf(alert.alert_type_code)}`;
}

function renderAlertViews() {
  updateSymbolCounts();
  updateStats();
  renderSymbolList();
  renderAlerts();
}

function applySettings(settings) {
  audioEnabled = settings.audio_alerts === true;
  for (const [flag, key] of Object.entries(FILTER_SETTING_KEYS)) {
    filters[flag] = settings[key] !== false;
    FILTER_CHECKBOXES[flag].checked = filters[flag];
  }
  filters.max_float = Number(settings.max_float_filter) || 0;
  const radio = document.querySelector(`input[name="float-filter"][value="${filters.max_float}"]`);
  if (radio) radio.checked = true;
  colorSchemes.float = settings.float_color_scheme || 'green-cyan-red';
  colorSchemes.volume = settings.volume_color_scheme || 'orange-magenta';
  soundType = settings.alert_sound || 'beep';
  soundVolume = (isPresent(settings.sound_volume) ? Number(settings.sound_volume) : 30) / 100;
  filterNewsBySymbol = settings.filter_news_by_symbol !== false;
  filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
  filterNewsBySymbolCheckbox.checked = filterNewsBySymbol;
  filterPatternsBySymbolCheckbox.checked = filterPatternsBySymbol;
  renderAlerts();
}

async function loadStartupState() {
  try {
    alerts = await invoke('get_alerts');
    renderAlertViews();
  } catch (error) {
    console.error('Failed to get initial alerts:', error);
  }
  const statusSteps = [
    ['get_connection_status', setConnectionStatus, 'Failed to get connection status:'],
    ['get_pattern_connection_status', setPatternConnectionStatus, 'Failed to get pattern connection status:'],
    ['get_news_connection_status', setNewsConnectionStatus, 'Failed to get news connection status:'],
  ];
  for (const [command, apply, failure] of statusSteps) {
    try {
      apply(await invoke(command));
    } catch (error) {
      console.error(failure, error);
    }
  }
  try {
    const settings = await invoke('get_settings');
    currentSettings = settings;
    console.log('Loaded settings:', settings.websocket_url, settings.api_url);
    applySettings(settings);
  } catch (error) {
    console.error('Failed to get settings:', error);
  }
}

async function loadHistory() {
  try {
    const history = await invoke('fetch_recent_alerts', {});
    if (Array.isArray(history) && history.length > 0) {
      const known = new Set(alerts.map(alertMergeKey));
      const fresh = history.filter((alert) => !known.has(alertMergeKey(alert)));
      if (fresh.length > 0) {
        alerts = fresh.concat(alerts);
        renderAlertViews();
      }
      console.log(`Loaded ${history.length} historical alerts from API (${fresh.length} new after dedup)`);
    }
  } catch (error) {
    console.error('Failed to fetch historical alerts:', error);
  }
  try {
    const news = await invoke('fetch_recent_news', {});
    if (Array.isArray(news) && news.length > 0) {
      const known = new Set(newsArticles.map(newsKey));
      const fresh = news.filter((article) => !known.has(newsKey(article)));
      if (fresh.length > 0) {
        newsArticles = fresh.concat(newsArticles);
        renderNewsList(false);
      }
      console.log(`Loaded ${news.length} historical news from API (${fresh.length} new after dedup)`);
    }
  } catch (error) {
    console.error('Failed to fetch historical news:', error);
  }
}

function wireControls() {
  clearBtn.addEventListener('click', clearAlerts);
  wireSelectionAndPatterns();
  alwaysOnTopCheckbox.addEventListener('change', toggleAlwaysOnTop);
  pauseBtn.addEventListener('click', togglePause);
  groupAlertsCheckbox.addEventListener('change', toggleGrouping);
  reconnectBtn.addEventListener('click', reconnectAlerts);
  alertTbody.addEventListener('click', handleTableClick);
  for (const type of ['mouseover', 'mousemove', 'mouseleave']) {
    alertTbody.addEventListener(type, handleTableHover);
  }
  for (const header of document.querySelectorAll('th.sortable')) {
    header.addEventListener('click', () => handleSortClick(header.dataset.sort));
  }
  updateSortIndicators();
  wireSettingsDialog();
  wireNewsPane();
  filterBannerClear.addEventListener('click', clearFloatFilterFromBanner);
  filterBannerDismiss.addEventListener('click', dismissFilterBanner);
  wireFilterControls();
}

function isTypingTarget(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

function handleKeyDown(event) {
  if (isTypingTarget(event.target)) return;
  const key = event.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (event.ctrlKey && event.shiftKey && (lower === 'd' || lower === 'i')) {
    event.preventDefault();
    invoke('open_devtools').catch(() => {});
  } else if (key === ' ') {
    event.preventDefault();
    togglePause();
  } else if (lower === 'g') {
    event.preventDefault();
    groupAlertsCheckbox.checked = !groupAlertsCheckbox.checked;
    toggleGrouping();
  } else if (key === 'Escape') {
    // The article dialog lies above the dossier, so it is closed first.
    if (!newsModal.classList.contains(CLASS_HIDDEN)) closeNewsModal();
    else if (!dossierPanel.classList.contains(CLASS_HIDDEN)) closeSymbolDossier();
    else toggleSettings();
  } else if (key === 'Enter') {
    if (!event.defaultPrevented) openSelectedNewsItem();
  } else if (event.ctrlKey && lower === 'w') {
    event.preventDefault();
    invoke('close_window').catch(() => {});
  }
}

function showStartupTip() {
  const tip = byId('startup-tip');
  if (!tip) return;
  tip.style.display = 'flex';
  const timer = setTimeout(() => dismissStartupTip(), STARTUP_TIP_MS);
  tip.addEventListener('click', () => {
    clearTimeout(timer);
    dismissStartupTip();
  });
}

function dismissStartupTip() {
  const tip = byId('startup-tip');
  if (!tip || tip.classList.contains(CLASS_HIDING)) return;
  tip.classList.add(CLASS_HIDING);
  setTimeout(() => { tip.style.display = 'none'; }, STARTUP_TIP_FADE_MS);
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// The width holds until the window gets too narrow for it beside the pattern pane's header:
// then the news pane gives way, down to its own header's width (the style sheet's minimums).
function setNewsPaneWidth(width) {
  newsPane.style.flex = '0 1 auto';
  newsPane.style.width = `${width}px`;
}

// Saved sizes come from a file the user may have edited: keep both panes usable.
function applySavedPaneSizes() {
  if (!currentSettings) return;
  const height = Number(currentSettings.bottom_panes_height);
  if (Number.isFinite(height) && height > 0) {
    bottomPanes.style.height = `${clamp(Math.round(height), PANE_MIN_PX, PANE_MAX_HEIGHT_PX)}px`;
  }
  const ratio = Number(currentSettings.pattern_pane_ratio);
  if (Number.isFinite(ratio) && ratio > 0) {
    const usable = bottomPanes.getBoundingClientRect().width - RESIZE_HANDLE_PX;
    if (usable >= 2 * PANE_MIN_PX) {
      const patternWidth = clamp(usable * ratio, PANE_MIN_PX, usable - PANE_MIN_PX);
      setNewsPaneWidth(usable - patternWidth);
    }
  }
}

function setupResizeHandles() {
  let drag = null;
  const startDrag = (event, kind) => {
    drag = {
      kind,
      start: kind === 'height' ? event.clientY : event.clientX,
      size: kind === 'height' ? bottomPanes.getBoundingClientRect().height
        : newsPane.getBoundingClientRect().width,
      handle: kind === 'height' ? resizeHandleH : resizeHandleV,
    };
    drag.handle.classList.add(CLASS_DRAGGING);
    document.body.style.cursor = kind === 'height' ? 'ns-resize' : 'ew-resize';
    // WebKit honours only the prefixed property.
    document.body.style.webkitUserSelect = 'none';
    document.body.style.userSelect = 'none';
    event.preventDefault();
  };
  resizeHandleH.addEventListener('mousedown', (event) => startDrag(event, 'height'));
  resizeHandleV.addEventListener('mousedown', (event) => startDrag(event, 'width'));
  document.addEventListener('mousemove', (event) => {
    if (!drag) return;
    if (drag.kind === 'height') {
      const height = clamp(drag.size + (drag.start - event.clientY), PANE_MIN_PX, PANE_MAX_HEIGHT_PX);
      bottomPanes.style.height = `${height}px`;
    } else {
      const newsWidth = Math.max(PANE_MIN_PX, drag.size - (event.clientX - drag.start));
      const patternWidth = bottomPanes.getBoundingClientRect().width - newsWidth - RESIZE_HANDLE_PX;
      if (patternWidth >= PANE_MIN_PX) setNewsPaneWidth(newsWidth);
    }
  });
  document.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    resizeHandleH.classList.remove(CLASS_DRAGGING);
    resizeHandleV.classList.remove(CLASS_DRAGGING);
    document.body.style.cursor = '';
    document.body.style.webkitUserSelect = '';
    document.body.style.userSelect = '';
    savePaneSizes();
  });
  applySavedPaneSizes();
}

function savePaneSizes() {
  if (!currentSettings) return;
  const box = bottomPanes.getBoundingClientRect();
  const height = Math.round(box.height);
  const ratio = (box.width - newsPane.getBoundingClientRect().width - RESIZE_HANDLE_PX)
    / (box.width - RESIZE_HANDLE_PX);
  const settings = { ...currentSettings, bottom_panes_height: height, pattern_pane_ratio: ratio };
  invoke('update_settings', { settings }).then(() => {
    currentSettings.bottom_panes_height = height;
    currentSettings.pattern_pane_ratio = ratio;
  }).catch((error) => {
    console.error('Failed to save resize settings:', error);
  });
}

async function init() {
  _startDiagnostics();
  console.log('[DIAG] Diagnostics started');
  for (const [name, handler] of EVENT_HANDLERS) {
    await listen(name, handler);
  }
  await loadStartupState();
  await loadHistory();
  wireControls();
  document.addEventListener('keydown', handleKeyDown);
  setupResizeHandles();
  showStartupTip();
}

export {
  escapeHtml, formatAlertType, formatTime, formatDateTime, formatReverseSplitDate, formatBarTime,
  countryToFlag, formatAlertDetails, formatNewsIcon, formatNewsKeywords, createAlertRows,
  volumeRatioClass, floatClass, splitClass, sortAlerts, groupAlerts, passesFilter, scheduleRender,
  renderAlerts, alerts, pausedAlerts, isPaused, filters, colorSchemes, currentSettings,
  sortColumn, sortDirection, expandedGroups, newsArticles, audioEnabled, soundType, soundVolume,
  filterNewsBySymbol, filterPatternsBySymbol, openTradingView, handleNewsContext,
  populateSettingsForm, soundDefinitions,
};

wireDossier();
init();
