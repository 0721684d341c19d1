// Header controls (Reconnect, Clear, Always on Top) and the alert sounds, through a recording audio context.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit, DEFAULT_SETTINGS } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');

const flush = (session) => session.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));

async function startPage(kit, answers = {}) {
  const session = await kit.open({ answers });
  await session.waitForStartup();
  await session.page.click('#startup-tip-close');
  await session.advance(300);
  return session;
}

async function commandsAfter(session, count) {
  await flush(session);
  return (await session.calls()).slice(count);
}

const badge = (session) => session.page.evaluate(() => {
  const node = document.getElementById('connection-status');
  return [node.textContent, node.className];
});

describe('header controls', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('Reconnect calls reconnect and shows the badge reconnecting until the next status', async () => {
    const session = await startPage(kit, { reconnect: { defer: true } });
    const before = (await session.calls()).length;
    await session.page.click('#reconnect-btn');
    assert.deepEqual(await commandsAfter(session, before), [{ name: 'reconnect', args: null }]);
    assert.deepEqual(await badge(session), ['Reconnecting...', 'status reconnecting']);
    await session.settle('reconnect', { value: null });
    await flush(session);
    assert.deepEqual(await badge(session), ['Reconnecting...', 'status reconnecting']);
    assert.ok(session.consoleTexts('log').includes('Manual reconnect requested'));
    await session.emit('connection-status', { connected: true, protocol: 'QUIC' });
    assert.deepEqual(await badge(session), ['QUICConnected', 'status connected']);
    await session.close();
  });

  it('a failed Reconnect shows the badge disconnected', async () => {
    const session = await startPage(kit, {
      get_connection_status: { value: { connected: true, protocol: 'WebSocket' } },
      reconnect: { error: 'runtime gone' },
    });
    await session.page.click('#reconnect-btn');
    await session.waitForCall('reconnect');
    await flush(session);
    assert.deepEqual(await badge(session), ['Disconnected', 'status disconnected']);
    assert.ok(session.consoleTexts('error').includes('Reconnect failed: runtime gone'));
    await session.close();
  });

  it('Clear calls clear_alerts and empties the table only when that succeeds', async () => {
    const session = await startPage(kit, {
      get_alerts: { value: [makeAlert(), makeAlert({ symbol: 'WXYZ' })] },
      clear_alerts: [{ error: 'cache locked' }, { value: null }],
    });
    const before = (await session.calls()).length;
    const rows = () => session.page.locator('#alert-tbody tr[data-symbol]').count();
    const firstRows = await rows();
    assert.ok(firstRows > 0);
    await session.page.click('#clear-btn');
    assert.deepEqual(await commandsAfter(session, before), [{ name: 'clear_alerts', args: null }]);
    assert.equal(await rows(), firstRows, 'a failed clear keeps the table');
    assert.ok(session.consoleTexts('error').includes('Failed to clear alerts: cache locked'));
    await session.page.click('#clear-btn');
    await flush(session);
    assert.equal(await rows(), 0);
    assert.equal(await session.withModule((m) => m.alerts.length), 0);
    await session.close();
  });

  it('Always on Top sends the ticked state each time it changes, and keeps it after a failure', async () => {
    const session = await startPage(kit, { set_always_on_top: [{ value: null }, { error: 'no window' }] });
    const before = (await session.calls()).length;
    await session.page.click('#always-on-top');
    await session.page.click('#always-on-top');
    assert.deepEqual(await commandsAfter(session, before), [
      { name: 'set_always_on_top', args: { enabled: true } },
      { name: 'set_always_on_top', args: { enabled: false } },
    ]);
    assert.ok(session.consoleTexts('error').includes('Failed to set always-on-top: no window'));
    assert.equal(await session.page.isChecked('#always-on-top'), false);
    await session.close();
  });
});

// Replaces the page's audio context with one that records every tone as it starts, with its
// gain schedule and stop time. The context's clock stands at 5 s, so times read from 0 show.
function installRecordingAudio(session) {
  return session.page.evaluate(() => {
    window.__tones = [];
    window.__contexts = 0;
    const round = (value) => Math.round(value * 1e6) / 1e6;
    window.AudioContext = class {
      constructor() {
        window.__contexts += 1;
        this.state = 'running';
        this.currentTime = 5;
        this.destination = {};
      }

      createGain() {
        const schedule = [];
        const gain = {
          value: 0,
          setValueAtTime(value, time) { schedule.push(['set', round(value), round(time)]); },
          exponentialRampToValueAtTime(value, time) { schedule.push(['ramp', round(value), round(time)]); },
        };
        this.lastGain = { gain, schedule };
        return { gain, connect() {} };
      }

      createOscillator() {
        const context = this;
        let tone = null;
        const oscillator = {
          frequency: { value: 0 },
          type: '',
          connect() {},
          start() {
            tone = { at: Date.now(), frequency: oscillator.frequency.value, type: oscillator.type,
              gain: context.lastGain.gain.value, schedule: context.lastGain.schedule, stop: null };
            window.__tones.push(tone);
          },
          stop(time) { tone.stop = round(time); },
        };
        return oscillator;
      }
    };
  });
}

const tones = (session) => session.page.evaluate(() => {
  const first = window.__tones.length ? window.__tones[0].at : 0;
  return window.__tones.map(({ at, frequency, type, gain }) => ({ at: at - first, frequency, type, gain }));
});

const schedules = (session) => session.page.evaluate(() =>
  window.__tones.map(({ gain, schedule, stop }) => ({ gain, schedule, stop })));

describe('alert sounds', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  const audible = (overrides) => ({ get_settings: { value: { ...DEFAULT_SETTINGS, audio_alerts: true, ...overrides } } });

  // [name, stored settings, tones heard]
  const CASES = [
    ['audio alerts off stay silent', { audio_alerts: false }, []],
    ['beep at the stored volume', { alert_sound: 'beep', sound_volume: 40 },
      [{ at: 0, frequency: 880, type: 'sine', gain: 0.4 }]],
    ['an unknown sound plays beep', { alert_sound: 'gong', sound_volume: 100 },
      [{ at: 0, frequency: 880, type: 'sine', gain: 1 }]],
    ['alert repeats once after 250 ms', { alert_sound: 'alert', sound_volume: 0 },
      [{ at: 0, frequency: 440, type: 'sawtooth', gain: 0 }, { at: 250, frequency: 440, type: 'sawtooth', gain: 0 }]],
  ];

  for (const [name, overrides, heard] of CASES) {
    it(`audio-alert: ${name}`, async () => {
      const session = await startPage(kit, audible(overrides));
      await installRecordingAudio(session);
      await session.emit('audio-alert', null);
      await session.advance(1000);
      assert.deepEqual(await tones(session), heard);
      await session.close();
    });
  }

  // [sound, gain schedule and stop of each tone at volume 30 with the context's clock at 5 s]:
  // a held tone keeps its level until 20 ms before its end and then falls to 0.001; a decaying
  // one falls from its start; each stops at its end.
  const held = (end) => ({ gain: 0.3, schedule: [['set', 0.3, end - 0.02], ['ramp', 0.001, end]], stop: end });
  const ENVELOPES = [
    ['beep', [held(5.15)]],
    ['chime', [{ gain: 0.3, schedule: [['set', 0.3, 5], ['ramp', 0.001, 5.3]], stop: 5.3 }]],
    ['ding', [held(5.1)]],
    ['blip', [held(5.08)]],
    ['alert', [held(5.2), held(5.2)]],
  ];
  for (const [sound, envelope] of ENVELOPES) {
    it(`audio-alert: the gain envelope and stop of ${sound}`, async () => {
      const session = await startPage(kit, audible({ alert_sound: sound, sound_volume: 30 }));
      await installRecordingAudio(session);
      await session.emit('audio-alert', null);
      await session.advance(1000);
      const rounded = envelope.map((tone) => ({ ...tone,
        schedule: tone.schedule.map(([kind, value, time]) => [kind, value, Math.round(time * 1e6) / 1e6]) }));
      assert.deepEqual(await schedules(session), rounded);
      await session.close();
    });
  }

  it('Test Sound plays the saved sound at the slider volume, on one shared context', async () => {
    const session = await startPage(kit, audible({ alert_sound: 'ding', sound_volume: 30 }));
    await installRecordingAudio(session);
    await session.page.click('#settings-btn');
    await session.waitForCall('get_settings', 2);
    await flush(session);
    await session.page.selectOption('#alert-sound', 'blip');
    await session.page.fill('#sound-volume', '50');
    await session.page.click('#test-sound-btn');
    await session.page.click('#test-sound-btn');
    assert.deepEqual(await tones(session), [
      { at: 0, frequency: 1000, type: 'triangle', gain: 0.5 },
      { at: 0, frequency: 1000, type: 'triangle', gain: 0.5 },
    ]);
    assert.equal(await session.page.evaluate(() => window.__contexts), 1);
    await session.close();
  });
});
