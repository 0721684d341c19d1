// Headless chromium driven by playwright-core, opening the page with a stub bridge and a fake clock.
'use strict';

const { chromium } = require('playwright-core');
const { startServer } = require('./server');
const { installStubBridge } = require('./stub_bridge');

const CHROMIUM_PATH = '/usr/bin/chromium';
// Playwright itself passes a fresh, empty --user-data-dir for every launch and removes it afterwards.
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const DEFAULT_TIME = '2025-03-10T14:30:00Z';

const DEFAULT_SETTINGS = {
  websocket_url: '',
  api_key: null,
  min_tier: 'C',
  max_alerts: 1000,
  audio_alerts: false,
  show_hod_break: true, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
  show_bottom_reversal: true, show_squeeze: true, show_micro_squeeze: true,
  show_open_momentum: true, show_fade_entry: true, show_hod_reversal: true,
  show_lod_bounce: true, show_tier_a: true, show_tier_b: true, show_tier_c: true,
  float_color_scheme: 'green-cyan-red',
  volume_color_scheme: 'orange-magenta',
  alert_sound: 'beep',
  sound_volume: 30,
  api_url: null,
  bottom_panes_height: null,
  pattern_pane_ratio: null,
  filter_news_by_symbol: true,
  filter_patterns_by_symbol: true,
  max_float_filter: 0,
  startup_alerts_limit: 50,
  startup_news_limit: 20,
  protocol: 'ws',
  quic_url: 'quic://api.corvane-monitor.example:4433',
};

function defaultAnswers() {
  return {
    get_version: { value: '0.9.283 (abc1234)' },
    get_alerts: { value: [] },
    get_connection_status: { value: { connected: false, protocol: 'WebSocket' } },
    get_pattern_connection_status: { value: false },
    get_news_connection_status: { value: false },
    get_settings: { value: DEFAULT_SETTINGS },
    fetch_recent_alerts: { value: [] },
    fetch_recent_news: { value: [] },
    update_settings: { value: null },
  };
}

class PageKit {
  // serverOptions.overrides replaces served files by path (to tamper with the page).
  static async launch(serverOptions = {}) {
    const browser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_FLAGS,
    });
    const server = await startServer(serverOptions);
    return new PageKit(browser, server);
  }

  constructor(browser, server) {
    this.browser = browser;
    this.server = server;
  }

  async close() {
    await this.browser.close();
    await this.server.close();
  }

  // Options: answers (merged over the defaults), fakeClock (default true; time is the clock's
  // start), timezoneId, viewport, path, initScript (a function run in the page before its scripts).
  async open(options = {}) {
    const context = await this.browser.newContext({
      viewport: options.viewport || { width: 1200, height: 800 },
      timezoneId: options.timezoneId || 'UTC',
      locale: 'en-US',
    });
    const page = await context.newPage();
    const session = new PageSession(context, page);
    page.on('console', (message) => session.console.push({ type: message.type(), text: message.text() }));
    page.on('pageerror', (error) => session.errors.push(String(error)));
    const answers = { ...defaultAnswers(), ...(options.answers || {}) };
    await page.addInitScript(installStubBridge, { answers });
    if (options.initScript) await page.addInitScript(options.initScript);
    if (options.fakeClock !== false) {
      // Paused: fake time moves only when a test advances it. The clock runs on its own until
      // paused, and a loaded machine can take seconds between the two calls, so it starts well
      // before the pause (nothing is scheduled yet, so the jump fires nothing).
      const time = Date.parse(options.time || DEFAULT_TIME);
      await page.clock.install({ time: time - 10 * 60 * 1000 });
      await page.clock.pauseAt(time);
    }
    await page.goto(`${this.server.url}${options.path || '/index.html'}`);
    return session;
  }
}

class PageSession {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.console = [];
    this.errors = [];
  }

  close() {
    return this.context.close();
  }

  calls() {
    return this.page.evaluate(() => window.__stub.calls);
  }

  callNames() {
    return this.page.evaluate(() => window.__stub.calls.map((call) => call.name));
  }

  subscriptions() {
    return this.page.evaluate(() => window.__stub.subscriptions);
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload]);
  }

  emitMany(name, payloads) {
    return this.page.evaluate(([n, list]) => list.forEach((p) => window.__stub.emit(n, p)),
      [name, payloads]);
  }

  script(name, ...queue) {
    return this.page.evaluate(([n, q]) => window.__stub.script(n, ...q), [name, queue]);
  }

  settle(name, outcome) {
    return this.page.evaluate(([n, o]) => window.__stub.settle(n, o), [name, outcome]);
  }

  // Waits until the page has sent the named command (count-th time, 1-based).
  async waitForCall(name, count = 1) {
    await this.page.waitForFunction(([n, c]) =>
      window.__stub.calls.filter((call) => call.name === n).length >= c, [name, count]);
  }

  // Waits for start-up to finish: the start tip is shown as its last step.
  async waitForStartup() {
    await this.page.waitForFunction(() => {
      const tip = document.getElementById('startup-tip');
      return tip && tip.style.display === 'flex';
    });
  }

  // Lets the fake clock run, so timers and animation frames fire.
  async advance(ms) {
    await this.page.clock.runFor(ms);
  }

  // One animation frame's worth of fake time.
  frame() {
    return this.advance(20);
  }

  // Runs fn(module, arg) inside the page against the page's own module instance. The source
  // goes in as one expression: the page's policy forbids building functions from text.
  withModule(fn, arg = null) {
    return this.page.evaluate(`(async () => {
      const module = await import('/main.js');
      return (${fn.toString()})(module, ${JSON.stringify(arg)});
    })()`);
  }

  consoleTexts(type) {
    return this.console.filter((m) => !type || m.type === type).map((m) => m.text);
  }

  tbodyRowCount() {
    return this.page.evaluate(() => document.getElementById('alert-tbody').rows.length);
  }
}

module.exports = { PageKit, DEFAULT_SETTINGS, DEFAULT_TIME, CHROMIUM_FLAGS };
