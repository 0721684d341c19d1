// The render scheduler batches a burst into one frame and keeps sections apart; diagnostics lines.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlertSeries } = require('./kit/alerts');

// Counts frame requests, and the tasks in which the sidebar list and the total counter changed.
async function instrument(session) {
  await session.page.evaluate(() => {
    const counts = { frames: 0, symbolLists: 0, totals: 0 };
    window.__counts = counts;
    const request = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => { counts.frames += 1; return request(callback); };
    new MutationObserver(() => { counts.symbolLists += 1; })
      .observe(document.getElementById('symbol-list'), { childList: true });
    new MutationObserver(() => { counts.totals += 1; })
      .observe(document.getElementById('stat-total-count'), { childList: true, characterData: true, subtree: true });
  });
}

const counts = (session) => session.page.evaluate(() => ({ ...window.__counts }));

describe('render scheduler', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  it('renders ten alerts in one flush: one frame, one sidebar and one counter write', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    await instrument(session);
    await session.emitMany('new-alert', makeAlertSeries(10));
    // MutationObserver callbacks are microtasks: let them report before reading.
    await session.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    assert.deepEqual(await counts(session), { frames: 1, symbolLists: 0, totals: 0 });
    assert.equal(await session.tbodyRowCount(), 1, 'table untouched before the frame');

    await session.frame();
    assert.deepEqual(await counts(session), { frames: 1, symbolLists: 1, totals: 1 });
    assert.equal(await session.page.textContent('#stat-total-count'), '10');
    assert.equal(await session.tbodyRowCount(), 20);
    const order = await session.page.$$eval('#alert-tbody tr.alert-row-1', (rows) => rows.map((r) => r.dataset.symbol));
    assert.deepEqual(order, makeAlertSeries(10).map((a) => a.symbol).reverse());

    // A quiet frame renders nothing and asks for no further frame.
    await session.advance(100);
    assert.deepEqual(await counts(session), { frames: 1, symbolLists: 1, totals: 1 });
    await session.close();
  });

  it('keeps rendering the other sections when one section throws', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    await session.page.evaluate(() => {
      document.getElementById('symbol-list').insertBefore = () => { throw new Error('boom'); };
    });
    await session.emitMany('new-alert', makeAlertSeries(3));
    await session.frame();
    assert.equal(await session.page.textContent('#stat-total-count'), '3');
    assert.equal(await session.tbodyRowCount(), 6);
    assert.ok(session.consoleTexts('error').some((text) => text.startsWith('Render of symbols failed:')));
    await session.close();
  });

  it('flags a new row for one second only', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    await session.emitMany('new-alert', makeAlertSeries(1));
    await session.frame();
    assert.equal(await session.page.locator('#alert-tbody tr.new-row').count(), 2);
    await session.advance(500);
    assert.equal(await session.page.locator('#alert-tbody tr.new-row').count(), 2);
    await session.advance(600);
    assert.equal(await session.page.locator('#alert-tbody tr.new-row').count(), 0);
    await session.close();
  });

  it('reports the event rate every ten seconds and stays quiet without events', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    await session.emitMany('new-alert', makeAlertSeries(5));
    await session.advance(10000);
    const reports = () => session.consoleTexts('log').filter((text) => text.startsWith('[DIAG] ') && text.includes('events in'));
    assert.deepEqual(reports(), ['[DIAG] 5 events in 10.0s (0.5/s) | alerts: 5 | DOM rows: 10']);
    await session.advance(10000);
    assert.equal(reports().length, 1);
    await session.close();
  });

  it('warns of a blocked script thread only past 500 ms', async () => {
    const session = await kit.open();
    await session.waitForStartup();
    const warnings = () => session.consoleTexts('warning').filter((text) => text.includes('JS thread was blocked'));
    // Land on a heartbeat, then jump: the next heartbeat sees the whole jump as its gap.
    await session.advance(200);
    await session.page.clock.fastForward(500);
    assert.deepEqual(warnings(), []);
    await session.advance(200);
    await session.page.clock.fastForward(501);
    assert.deepEqual(warnings(), ['[DIAG] JS thread was blocked for 501ms']);
    await session.close();
  });
});
