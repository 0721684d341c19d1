// Keyboard shortcuts by key, focus and open dialog; pane resize handles; the start tip.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { paneHeaderWidths } = require('./kit/layout');

async function snapshot(session, callsBefore) {
  const state = await session.page.evaluate(() => ({
    pause: document.getElementById('pause-btn').textContent,
    grouped: document.getElementById('group-alerts').checked,
    settings: !document.getElementById('settings-modal').classList.contains('hidden'),
    dossier: !document.getElementById('dossier-panel').classList.contains('hidden'),
    news: !document.getElementById('news-modal').classList.contains('hidden'),
  }));
  state.calls = (await session.callNames()).slice(callsBefore);
  return state;
}

const IDLE = { pause: 'Pause', grouped: false, settings: false, dossier: false, news: false, calls: [] };

// [name, dialogs open before, focus selector, keys, end state where it differs from IDLE]
const SHORTCUTS = [
  ['Space pauses', [], null, ['Space'], { pause: 'Resume (0)' }],
  ['Space twice resumes', [], null, ['Space', 'Space'], {}],
  ['Space on a button still pauses', [], '#reconnect-btn', ['Space'], { pause: 'Resume (0)' }],
  ['Space in a text field does nothing', [], '#dossier-search-input', ['Space'], {}],
  // The box's own default action still ticks it, which sends its command; the pause stays off.
  ['Space on a checkbox does not pause', [], '#always-on-top', ['Space'], { calls: ['set_always_on_top'] }],
  ['g groups', [], null, ['g'], { grouped: true }],
  ['Shift+G groups', [], null, ['Shift+G'], { grouped: true }],
  ['Control+g groups', [], null, ['Control+g'], { grouped: true }],
  ['g in the symbol search does nothing', [], '#symbol-search-input', ['g'], {}],
  ['Escape opens settings', [], null, ['Escape'], { settings: true, calls: ['get_settings'] }],
  ['Escape twice closes settings', [], null, ['Escape', 'Escape'], { calls: ['get_settings'] }],
  ['Escape in the lookup box does nothing', [], '#dossier-search-input', ['Escape'], {}],
  ['g on a choice list in settings groups', ['settings'], '#protocol', ['g'], { grouped: true, settings: true }],
  ['Escape in a settings field does nothing', ['settings'], '#api-url', ['Escape'], { settings: true }],
  ['Escape closes the dossier before settings', ['settings', 'dossier'], null, ['Escape'], { settings: true }],
  ['Escape closes dossier, then settings', ['settings', 'dossier'], null, ['Escape', 'Escape'], {}],
  ['Escape closes the news dialog', ['news'], null, ['Escape'], {}],
  ['Escape closes the news dialog before the dossier', ['news', 'dossier'], null, ['Escape'], { dossier: true }],
  ['Escape closes the news dialog, then the dossier', ['news', 'dossier'], null, ['Escape', 'Escape'], {}],
  ['Control+Shift+D opens the developer tools', [], null, ['Control+Shift+D'], { calls: ['open_devtools'] }],
  ['Control+Shift+i opens the developer tools', [], null, ['Control+Shift+i'], { calls: ['open_devtools'] }],
  ['Control+W closes the window', [], null, ['Control+W'], { calls: ['close_window'] }],
  ['Control+w closes the window', [], null, ['Control+w'], { calls: ['close_window'] }],
  ['Control+Shift+D in a field does nothing', [], '#symbol-search-input', ['Control+Shift+D'], {}],
];

describe('keyboard shortcuts', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  for (const [name, setup, focus, keys, changes] of SHORTCUTS) {
    it(name, async () => {
      const session = await kit.open({ answers: { open_devtools: { value: null }, close_window: { value: null } } });
      await session.waitForStartup();
      await session.page.evaluate((open) => {
        const ids = { settings: 'settings-modal', dossier: 'dossier-panel', news: 'news-modal' };
        for (const name of open) document.getElementById(ids[name]).classList.remove('hidden');
      }, setup);
      const callsBefore = (await session.callNames()).length;
      if (focus) await session.page.focus(focus);
      for (const key of keys) await session.page.keyboard.press(key);
      await session.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
      assert.deepEqual(await snapshot(session, callsBefore), { ...IDLE, ...changes });
      await session.close();
    });
  }
});

describe('pane resize and start tip', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  async function drag(session, selector, dx, dy, steps = 4) {
    const box = await session.page.locator(selector).boundingBox();
    const x = box.x + box.width / 2;
    // Near the top: the start tip floats over the lower middle of the window.
    const y = box.y + Math.min(box.height / 2, 10);
    await session.page.mouse.move(x, y);
    await session.page.mouse.down();
    if (dx !== 0 || dy !== 0) {
      const view = session.page.viewportSize();
      const to = (value, limit) => Math.min(limit - 1, Math.max(0, value));
      await session.page.mouse.move(to(x + dx, view.width), to(y + dy, view.height), { steps });
    }
    const during = await session.page.evaluate((sel) => ({
      dragging: document.querySelector(sel).classList.contains('dragging'),
      cursor: document.body.style.cursor,
    }), selector);
    await session.page.mouse.up();
    return during;
  }

  const sizes = (session) => session.page.evaluate(() => ({
    height: Math.round(document.getElementById('bottom-panes').getBoundingClientRect().height),
    news: Math.round(document.getElementById('news-pane').getBoundingClientRect().width),
  }));

  async function savedSizes(session, count) {
    await session.waitForCall('update_settings', count);
    const saves = (await session.calls()).filter((call) => call.name === 'update_settings');
    const { bottom_panes_height: height, pattern_pane_ratio: ratio } = saves[count - 1].args.settings;
    return { height, ratio: Math.round(ratio * 1000) / 1000 };
  }

  it('bounds the pane height while dragging and saves both sizes on release', async () => {
    const session = await kit.open({ viewport: { width: 1204, height: 900 } });
    await session.waitForStartup();
    const during = await drag(session, '#resize-handle-h', 0, -1000);
    assert.deepEqual(during, { dragging: true, cursor: 'ns-resize' });
    assert.equal((await sizes(session)).height, 600);
    assert.deepEqual(await savedSizes(session, 1), { height: 600, ratio: 0.333 });
    assert.equal(await session.page.locator('.resize-handle.dragging').count(), 0);
    await drag(session, '#resize-handle-h', 0, 1000);
    assert.equal((await sizes(session)).height, 100);
    await drag(session, '#resize-handle-h', 0, 0);
    assert.deepEqual(await savedSizes(session, 3), { height: 100, ratio: 0.333 });
    await session.close();
  });

  it("keeps both panes at least 100 px wide, and as wide as their header's one line, when dragging the divider", async () => {
    const session = await kit.open({ viewport: { width: 1204, height: 900 } });
    await session.waitForStartup();
    const [patternHeader, newsHeader] = await session.page.evaluate(paneHeaderWidths);
    assert.ok(patternHeader > 100 && newsHeader > 100, `${patternHeader}, ${newsHeader}`);
    await drag(session, '#resize-handle-v', 2000, 0);
    assert.equal((await sizes(session)).news, newsHeader);
    await drag(session, '#resize-handle-v', -300, 0);
    assert.equal((await sizes(session)).news, newsHeader + 300);
    await drag(session, '#resize-handle-v', -2000, 0, 1);
    assert.equal((await sizes(session)).news, newsHeader + 300, 'a drag that squeezes the pattern pane changes nothing');
    assert.deepEqual(await savedSizes(session, 3), { height: 200, ratio: Math.round((1200 - newsHeader - 300) / 1.2) / 1000 });
    // A drag that leaves the pattern pane 150 px: it stays as wide as its header instead.
    const handle = await session.page.locator('#resize-handle-v').boundingBox();
    await drag(session, '#resize-handle-v', 150 - handle.x, 0, 1);
    assert.equal((await sizes(session)).news, 1200 - patternHeader);
    await session.close();
  });

  it('reports a failed size save and keeps the new size', async () => {
    const session = await kit.open({ answers: { update_settings: { error: 'disk full' } } });
    await session.waitForStartup();
    await drag(session, '#resize-handle-h', 0, -50);
    await session.waitForCall('update_settings');
    await session.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    assert.ok(session.consoleTexts('error').includes('Failed to save resize settings: disk full'));
    assert.equal((await sizes(session)).height, 250);
    await session.close();
  });

  it('dismisses the start tip after eight seconds or on a click', async () => {
    const display = (session) => session.page.evaluate(() => {
      const tip = document.getElementById('startup-tip');
      return `${tip.style.display}${tip.classList.contains('hiding') ? ' hiding' : ''}`;
    });
    const timed = await kit.open();
    await timed.waitForStartup();
    await timed.advance(7990);
    assert.equal(await display(timed), 'flex');
    await timed.advance(20);
    assert.equal(await display(timed), 'flex hiding');
    await timed.advance(300);
    assert.equal(await display(timed), 'none hiding');
    await timed.close();

    const clicked = await kit.open();
    await clicked.waitForStartup();
    await clicked.page.click('#startup-tip-close');
    assert.equal(await display(clicked), 'flex hiding');
    await clicked.page.click('#startup-tip', { force: true });
    await clicked.advance(300);
    assert.equal(await display(clicked), 'none hiding');
    await clicked.advance(9000);
    assert.equal(await display(clicked), 'none hiding');
    await clicked.close();
  });
});
