// Settings dialog: filling the form, the whole record a Save sends, failures, Cancel, key and volume controls.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');

// The keys a Save sends, in the order the back end's record lists them.
const SAVED_KEYS = ['api_url', 'api_key', 'protocol', 'quic_url', 'min_tier', 'max_alerts', 'audio_alerts',
  'show_hod_break', 'show_lod_break', 'show_volume_accel', 'show_top_reversal', 'show_bottom_reversal',
  'show_squeeze', 'show_micro_squeeze', 'show_open_momentum', 'show_fade_entry', 'show_hod_reversal',
  'show_lod_bounce', 'show_tier_a', 'show_tier_b', 'show_tier_c', 'float_color_scheme',
  'volume_color_scheme', 'alert_sound', 'sound_volume', 'filter_news_by_symbol',
  'filter_patterns_by_symbol', 'max_float_filter', 'startup_alerts_limit', 'startup_news_limit',
  'bottom_panes_height', 'pattern_pane_ratio'];

const STORED = {
  ...DEFAULT_SETTINGS,
  api_url: 'https://alerts.example.test',
  api_key: 'k-123',
  protocol: 'quic',
  quic_url: 'quic://alerts.example.test:4433',
  min_tier: 'B',
  max_alerts: 2000,
  audio_alerts: true,
  show_squeeze: false,
  show_tier_c: false,
  float_color_scheme: 'green-yellow-red',
  volume_color_scheme: 'yellow-red',
  alert_sound: 'chime',
  sound_volume: 0,
  filter_news_by_symbol: false,
  max_float_filter: 20000000,
  startup_alerts_limit: 0,
  startup_news_limit: 40,
  bottom_panes_height: 320,
  pattern_pane_ratio: 0.25,
};

const FIELD_IDS = ['api-url', 'protocol', 'quic-url', 'api-key', 'min-tier', 'max-alerts',
  'startup-alerts-limit', 'startup-news-limit', 'audio-alerts', 'alert-sound', 'sound-volume',
  'volume-display', 'float-color-scheme', 'volume-color-scheme'];

function readForm(session) {
  return session.page.evaluate((ids) => {
    const form = {};
    for (const id of ids) {
      const node = document.getElementById(id);
      if (node.type === 'checkbox') form[id] = node.checked;
      else if (id === 'volume-display') form[id] = node.textContent;
      else form[id] = node.value;
    }
    return form;
  }, FIELD_IDS);
}

const flush = (session) => session.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));

async function startPage(kit, answers = {}) {
  const session = await kit.open({ answers });
  await session.waitForStartup();
  // The tip floats over the dialog's buttons until it has faded out.
  await session.page.click('#startup-tip-close');
  await session.advance(300);
  return session;
}

async function openDialog(session) {
  const before = (await session.callNames()).filter((name) => name === 'get_settings').length;
  await session.page.click('#settings-btn');
  await session.waitForCall('get_settings', before + 1);
  await flush(session);
}

async function savedRecords(session) {
  await flush(session);
  return (await session.calls()).filter((call) => call.name === 'update_settings').map((c) => c.args.settings);
}

const isOpen = (session) => session.page.evaluate(
  () => !document.getElementById('settings-modal').classList.contains('hidden'));

const pageState = (session) => session.withModule((m) => ({
  currentSettings: m.currentSettings, audioEnabled: m.audioEnabled, soundType: m.soundType,
  soundVolume: m.soundVolume, colorSchemes: { ...m.colorSchemes },
}));

// [name, stored settings, form shown]
const FILL_CASES = [
  ['every stored value', STORED, {
    'api-url': 'https://alerts.example.test', protocol: 'quic', 'quic-url': 'quic://alerts.example.test:4433',
    'api-key': 'k-123', 'min-tier': 'B', 'max-alerts': '2000', 'startup-alerts-limit': '0',
    'startup-news-limit': '40', 'audio-alerts': true, 'alert-sound': 'chime', 'sound-volume': '0',
    'volume-display': '0%', 'float-color-scheme': 'green-yellow-red', 'volume-color-scheme': 'yellow-red',
  }],
  ['missing and null values take their defaults', {
    api_url: null, api_key: null, protocol: '', min_tier: 'A', max_alerts: 10000, audio_alerts: false,
    alert_sound: '', sound_volume: null, startup_alerts_limit: null, float_color_scheme: '',
  }, {
    'api-url': '', protocol: 'ws', 'quic-url': '', 'api-key': '', 'min-tier': 'A', 'max-alerts': '10000',
    'startup-alerts-limit': '50', 'startup-news-limit': '20', 'audio-alerts': false, 'alert-sound': 'beep',
    'sound-volume': '30', 'volume-display': '30%', 'float-color-scheme': 'green-cyan-red',
    'volume-color-scheme': 'orange-magenta',
  }],
  ['a value that matches no choice selects nothing', {
    ...DEFAULT_SETTINGS, protocol: 'carrier-pigeon', min_tier: 'D', alert_sound: 'gong',
    volume_color_scheme: 'rainbow',
  }, {
    'api-url': '', protocol: '', 'quic-url': 'quic://api.corvane-monitor.example:4433', 'api-key': '',
    'min-tier': '', 'max-alerts': '1000', 'startup-alerts-limit': '50', 'startup-news-limit': '20',
    'audio-alerts': false, 'alert-sound': '', 'sound-volume': '30', 'volume-display': '30%',
    'float-color-scheme': 'green-cyan-red', 'volume-color-scheme': '',
  }],
];

describe('settings dialog: filling the form', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  for (const [name, stored, shown] of FILL_CASES) {
    it(`shows ${name}`, async () => {
      const session = await startPage(kit, { get_settings: { value: stored } });
      await openDialog(session);
      assert.equal(await isOpen(session), true);
      assert.deepEqual(await readForm(session), shown);
      await session.close();
    });
  }

  it('reloads the settings at every opening, dropping unsaved edits', async () => {
    const session = await startPage(kit);
    await session.script('get_settings', { value: STORED });
    await openDialog(session);
    await session.page.fill('#api-url', 'https://typed.example.test');
    await session.page.click('#settings-cancel');
    await session.script('get_settings', { value: { ...STORED, api_url: 'https://other.example.test' } });
    await openDialog(session);
    assert.equal(await session.page.inputValue('#api-url'), 'https://other.example.test');
    assert.deepEqual((await session.withModule((m) => m.currentSettings)).api_url, 'https://other.example.test');
    await session.close();
  });

  it('shows fixed values and keeps the loaded settings when they cannot be read', async () => {
    const session = await startPage(kit, { get_settings: { value: STORED } });
    await openDialog(session);
    await session.page.click('#settings-cancel');
    await session.script('get_settings', { error: 'store locked' });
    await openDialog(session);
    const form = await readForm(session);
    assert.deepEqual(form, {
      'api-url': '', protocol: 'ws', 'quic-url': '', 'api-key': 'k-123', 'min-tier': 'C', 'max-alerts': '1000',
      'startup-alerts-limit': '0', 'startup-news-limit': '40', 'audio-alerts': true, 'alert-sound': 'chime',
      'sound-volume': '0', 'volume-display': '0%', 'float-color-scheme': 'green-yellow-red',
      'volume-color-scheme': 'yellow-red',
    });
    assert.ok(session.consoleTexts('error').includes('Failed to get settings: store locked'));
    assert.equal(await isOpen(session), true);
    assert.deepEqual((await pageState(session)).currentSettings, STORED);
    await session.close();
  });
});

describe('settings dialog: saving', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('sends one whole record, every key present and numbers as numbers', async () => {
    const session = await startPage(kit, { get_settings: { value: STORED } });
    // The filters are the page's own state; the Save carries them whatever the form shows.
    await session.withModule((m) => { m.filters.hod_break = false; });
    await openDialog(session);
    await session.page.fill('#api-url', '  https://new.example.test  ');
    await session.page.selectOption('#protocol', 'ws');
    await session.page.fill('#max-alerts', '3000');
    await session.page.selectOption('#alert-sound', 'alert');
    await session.page.fill('#sound-volume', '75');
    await session.page.click('#settings-form button[type="submit"]');
    const [saved] = await savedRecords(session).then((all) => all.slice(-1));
    const expected = {
      api_url: 'https://new.example.test', api_key: 'k-123', protocol: 'ws',
      quic_url: 'quic://alerts.example.test:4433', min_tier: 'B', max_alerts: 3000, audio_alerts: true,
      show_hod_break: false, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
      show_bottom_reversal: true, show_squeeze: false, show_micro_squeeze: true, show_open_momentum: true,
      show_fade_entry: true, show_hod_reversal: true, show_lod_bounce: true, show_tier_a: true,
      show_tier_b: true, show_tier_c: false, float_color_scheme: 'green-yellow-red',
      volume_color_scheme: 'yellow-red', alert_sound: 'alert', sound_volume: 75,
      filter_news_by_symbol: false, filter_patterns_by_symbol: true, max_float_filter: 20000000,
      startup_alerts_limit: 0, startup_news_limit: 40, bottom_panes_height: 320, pattern_pane_ratio: 0.25,
    };
    assert.deepStrictEqual(saved, expected);
    assert.deepEqual(Object.keys(saved), SAVED_KEYS);
    assert.equal(await isOpen(session), false);
    const state = await pageState(session);
    assert.deepStrictEqual(state.currentSettings, expected);
    assert.deepEqual([state.audioEnabled, state.soundType, state.soundVolume], [true, 'alert', 0.75]);
    await session.close();
  });

  // [name, field edits, keys expected in the record]
  const EDGE_CASES = [
    ['blank URL and key go out as null, a blank QUIC URL as empty text',
      { 'api-url': '   ', 'api-key': '  ', 'quic-url': '  ' }, { api_url: null, api_key: null, quic_url: '' }],
    ['history limits of 0 stay 0', { 'startup-alerts-limit': '0', 'startup-news-limit': '0' },
      { startup_alerts_limit: 0, startup_news_limit: 0 }],
    ['emptied history limits go out as 50 and 20', { 'startup-alerts-limit': '', 'startup-news-limit': '' },
      { startup_alerts_limit: 50, startup_news_limit: 20 }],
    ['an emptied Maximum Alerts goes out as null', { 'max-alerts': '' }, { max_alerts: null }],
  ];

  for (const [name, edits, expected] of EDGE_CASES) {
    it(name, async () => {
      const session = await startPage(kit, { get_settings: { value: STORED } });
      await openDialog(session);
      for (const [id, value] of Object.entries(edits)) await session.page.fill(`#${id}`, value);
      await session.page.click('#settings-form button[type="submit"]');
      const records = await savedRecords(session);
      assert.equal(records.length, 1);
      for (const [key, value] of Object.entries(expected)) assert.strictEqual(records[0][key], value, key);
      await session.close();
    });
  }

  it('saves nothing while a number field is off its range or step', async () => {
    const session = await startPage(kit, { get_settings: { value: { ...STORED, max_alerts: 10000 } } });
    await openDialog(session);
    const submit = '#settings-form button[type="submit"]';
    await session.page.click(submit);
    await session.page.fill('#max-alerts', '150');
    await session.page.click(submit);
    await session.page.fill('#max-alerts', '200');
    await session.page.fill('#startup-news-limit', '15');
    await session.page.click(submit);
    assert.equal((await savedRecords(session)).length, 0);
    assert.equal(await isOpen(session), true);
    await session.page.fill('#startup-news-limit', '10');
    await session.page.click(submit);
    const records = await savedRecords(session);
    assert.deepEqual([records.length, records[0].max_alerts, records[0].startup_news_limit], [1, 200, 10]);
    await session.close();
  });

  it('saves on Enter in a text field', async () => {
    const session = await startPage(kit);
    await openDialog(session);
    await session.page.fill('#quic-url', 'quic://enter.example.test:1');
    await session.page.press('#quic-url', 'Enter');
    const records = await savedRecords(session);
    assert.equal(records.length, 1);
    assert.equal(records[0].quic_url, 'quic://enter.example.test:1');
    await session.close();
  });

  it('shows a failed save in a message box and keeps the dialog and the page state', async () => {
    const session = await startPage(kit, { get_settings: { value: STORED } });
    await openDialog(session);
    const before = await pageState(session);
    await session.script('update_settings', { error: 'max_alerts: invalid type: null' });
    const messages = [];
    session.page.on('dialog', (dialog) => { messages.push([dialog.type(), dialog.message()]); dialog.accept(); });
    await session.page.fill('#max-alerts', '');
    await session.page.selectOption('#float-color-scheme', 'green-cyan-red');
    await session.page.click('#settings-form button[type="submit"]');
    await session.waitForCall('update_settings');
    await flush(session);
    assert.deepEqual(messages, [['alert', 'Failed to save settings: max_alerts: invalid type: null']]);
    assert.ok(session.consoleTexts('error').includes('Failed to save settings: max_alerts: invalid type: null'));
    assert.equal(await isOpen(session), true);
    assert.equal(await session.page.inputValue('#max-alerts'), '');
    assert.deepEqual(await pageState(session), before);
    await session.close();
  });

  it('renders the table again only when a colour scheme changed', async () => {
    const session = await startPage(kit, { get_alerts: { value: [makeAlert()] } });
    const mark = () => session.page.evaluate(() => { document.querySelector('#alert-tbody tr').dataset.mark = '1'; });
    const marked = () => session.page.evaluate(() => document.querySelector('#alert-tbody tr').dataset.mark === '1');
    const save = async (edit) => {
      await openDialog(session);
      await edit();
      await session.page.click('#settings-form button[type="submit"]');
      await flush(session);
    };
    await mark();
    await save(() => session.page.selectOption('#alert-sound', 'ding'));
    assert.equal(await marked(), true, 'unchanged schemes keep the rendered rows');
    await save(() => session.page.selectOption('#volume-color-scheme', 'yellow-red'));
    assert.equal(await marked(), false, 'a new scheme renders the rows again');
    assert.deepEqual((await pageState(session)).colorSchemes, { float: 'green-cyan-red', volume: 'yellow-red' });
    await session.close();
  });
});

describe('filter save', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('sends the stored record with the page\'s filters and schemes, the key included', async () => {
    const session = await startPage(kit, { get_settings: { value: STORED } });
    await session.withModule((m) => { m.colorSchemes.volume = 'orange-magenta'; m.filters.tier_c = true; });
    await session.page.evaluate(() => document.getElementById('filter-banner-clear').click());
    const [saved] = await savedRecords(session);
    assert.deepStrictEqual(saved, {
      ...STORED, max_float_filter: 0, volume_color_scheme: 'orange-magenta', show_tier_c: true,
    });
    assert.deepStrictEqual(await session.withModule((m) => m.currentSettings), saved);
    await session.close();
  });

  it('logs a failed filter save and keeps the loaded settings', async () => {
    const session = await startPage(kit, { get_settings: { value: STORED }, update_settings: { error: 'read-only' } });
    await session.page.evaluate(() => document.getElementById('filter-banner-clear').click());
    await savedRecords(session);
    assert.ok(session.consoleTexts('error').includes('Failed to save filter settings: read-only'));
    assert.deepStrictEqual(await session.withModule((m) => m.currentSettings), STORED);
    assert.equal(await session.withModule((m) => m.filters.max_float), 0);
    await session.close();
  });

  it('saves no filters before the settings have been loaded', async () => {
    const session = await startPage(kit, { get_settings: { error: 'no store' } });
    await session.page.evaluate(() => document.getElementById('filter-banner-clear').click());
    assert.equal((await savedRecords(session)).length, 0);
    await session.close();
  });
});

describe('settings dialog: closing, key and volume', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  for (const closer of ['#settings-cancel', '#settings-close', '.modal-backdrop']) {
    it(`closes on ${closer} without saving`, async () => {
      const session = await startPage(kit);
      await openDialog(session);
      await session.page.fill('#api-url', 'https://unsaved.example.test');
      const selector = closer === '.modal-backdrop' ? '#settings-modal .modal-backdrop' : closer;
      await session.page.click(selector, { position: { x: 5, y: 5 } });
      await flush(session);
      assert.equal(await isOpen(session), false);
      assert.equal((await savedRecords(session)).length, 0);
      await session.close();
    });
  }

  it('switches the API key between masked and shown, and keeps that over a reopening', async () => {
    const session = await startPage(kit);
    await openDialog(session);
    const key = () => session.page.evaluate(() => [document.getElementById('api-key').type,
      document.getElementById('apikey-toggle').title]);
    assert.deepEqual(await key(), ['password', 'Show/hide key']);
    const looks = (id) => session.page.evaluate((which) => {
      const style = getComputedStyle(document.getElementById(which));
      return [style.backgroundColor, style.borderTopColor, style.paddingLeft];
    }, id);
    assert.notDeepEqual(await looks('api-key'), await looks('api-url'),
      "the masked key keeps the web view's own field style, unlike the other fields");
    await session.page.click('#apikey-toggle');
    assert.deepEqual(await key(), ['text', 'Hide key']);
    await session.page.click('#settings-cancel');
    await openDialog(session);
    assert.deepEqual(await key(), ['text', 'Hide key']);
    await session.page.click('#apikey-toggle');
    assert.deepEqual(await key(), ['password', 'Show key']);
    assert.equal((await savedRecords(session)).length, 0, 'the toggle is not a submit button');
    await session.close();
  });

  it('applies the volume slider at once and keeps it after Cancel', async () => {
    const session = await startPage(kit);
    await openDialog(session);
    await session.page.fill('#sound-volume', '64');
    assert.equal(await session.page.textContent('#volume-display'), '64%');
    assert.equal((await pageState(session)).soundVolume, 0.64);
    await session.page.click('#settings-cancel');
    const state = await pageState(session);
    assert.equal(state.soundVolume, 0.64);
    assert.equal(state.currentSettings.sound_volume, 30);
    await session.close();
  });
});
