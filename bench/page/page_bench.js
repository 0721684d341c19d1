// Page figures in headless chromium with the stub bridge: alert bursts, flush cost, main-thread tasks.
'use strict';

const path = require('node:path');
const { PageKit, DEFAULT_SETTINGS } = require(path.join(__dirname, '..', '..', 'tests', 'page', 'kit', 'browser'));
const { richAlerts } = require(path.join(__dirname, 'rich_alerts'));

const RUNS = Number(process.env.PAGE_BENCH_RUNS || 5);
const SUSTAIN_SECONDS = Number(process.env.PAGE_BENCH_SECONDS || 10);
const ALERTS_PER_SECOND = 200;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(1)} ms, worst ${sorted[sorted.length - 1].toFixed(1)} ms (${values.length} runs)`;
}

async function openPage(kit, heldAlerts) {
  const session = await kit.open({
    fakeClock: false,
    answers: {
      get_alerts: { value: heldAlerts },
      get_settings: { value: { ...DEFAULT_SETTINGS, max_alerts: 1000 } },
    },
  });
  await session.waitForStartup();
  return session;
}

// Emits the alerts in one task, then times until the frame that renders them has run.
async function burst(session, alerts) {
  return session.page.evaluate((list) => new Promise((resolve) => {
    const start = performance.now();
    let flushStart = 0;
    requestAnimationFrame(() => { flushStart = performance.now(); });
    for (const alert of list) window.__stub.emit('new-alert', alert);
    const handled = performance.now() - start;
    requestAnimationFrame(() => {
      const end = performance.now();
      resolve({ handled, flush: end - flushStart, total: end - start });
    });
  }), alerts);
}

async function measureBurst(kit) {
  const handled = [];
  const flush = [];
  const total = [];
  for (let run = 0; run < RUNS; run += 1) {
    const session = await openPage(kit, []);
    const result = await burst(session, richAlerts(1000, 'B'));
    handled.push(result.handled);
    flush.push(result.flush);
    total.push(result.total);
    await session.close();
  }
  console.log('Burst of 1,000 "new-alert" events into an empty table:');
  console.log(`  handlers:            ${summary(handled)}`);
  console.log(`  render frame (flush): ${summary(flush)}`);
  console.log(`  events to painted:   ${summary(total)}`);
}

async function measureFlush(kit) {
  const plain = [];
  const grouped = [];
  const sorted = [];
  for (let run = 0; run < RUNS; run += 1) {
    const session = await openPage(kit, richAlerts(1000, 'H'));
    plain.push((await burst(session, richAlerts(1, 'N'))).flush);
    sorted.push(await session.page.evaluate(() => {
      const start = performance.now();
      document.querySelector('th[data-sort="symbol"]').click();
      return performance.now() - start;
    }));
    await session.page.click('#group-alerts');
    grouped.push((await burst(session, richAlerts(1, 'G'))).flush);
    await session.close();
  }
  console.log('Flush with 1,000 alerts in the list:');
  console.log(`  one new alert (sidebar, counters, insert): ${summary(plain)}`);
  console.log(`  grouped, full render of the table:        ${summary(grouped)}`);
  console.log(`  full render on a sort click:              ${summary(sorted)}`);
}

// Longest renderer main-thread task from a timeline trace while alerts arrive at a steady rate.
async function measureSustained(kit) {
  const session = await openPage(kit, richAlerts(1000, 'S'));
  const alerts = richAlerts(ALERTS_PER_SECOND * SUSTAIN_SECONDS, 'L');
  // The alerts go into the page before tracing starts: handing them over is one long task.
  await session.page.evaluate((list) => { window.__benchAlerts = list; }, alerts);
  await kit.browser.startTracing(session.page, { categories: (process.env.PAGE_BENCH_CATEGORIES || 'toplevel').split(',') });
  const delivered = await session.page.evaluate((perSecond) => new Promise((resolve) => {
    const list = window.__benchAlerts;
    // The program delivers each event as its own script evaluation: one task per alert.
    const interval = 1000 / perSecond;
    const start = performance.now();
    let next = 0;
    const tick = () => {
      if (next >= list.length) {
        resolve({ count: next, seconds: (performance.now() - start) / 1000 });
        return;
      }
      window.__stub.emit('new-alert', list[next]);
      next += 1;
      // Each alert is its own task, scheduled for its due time so the rate holds.
      setTimeout(tick, Math.max(0, start + next * interval - performance.now()));
    };
    tick();
  }), ALERTS_PER_SECOND);
  const trace = JSON.parse((await kit.browser.stopTracing()).toString('utf8'));
  if (process.env.PAGE_BENCH_TRACE) require('node:fs').writeFileSync(process.env.PAGE_BENCH_TRACE, JSON.stringify(trace));
  const events = trace.traceEvents || trace;
  const mainThreads = new Set(events
    .filter((e) => e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const tasks = events
    .filter((e) => (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && e.ph === 'X' && mainThreads.has(`${e.pid}:${e.tid}`))
    .map((e) => e.dur / 1000)
    .sort((a, b) => b - a);
  const over = tasks.filter((ms) => ms > 16).length;
  const p99 = tasks[Math.floor(tasks.length * 0.01)];
  console.log(`Sustained ${ALERTS_PER_SECOND} alerts/s for ${delivered.seconds.toFixed(1)} s (${delivered.count} alerts, 1,000 held):`);
  console.log(`  main-thread tasks: ${tasks.length}, longest ${tasks[0].toFixed(1)} ms, 99th percentile ${p99.toFixed(1)} ms, over 16 ms: ${over}`);
  await session.close();
}

async function main() {
  const only = process.argv[2];
  const kit = await PageKit.launch();
  try {
    if (!only || only === 'burst') await measureBurst(kit);
    if (!only || only === 'flush') await measureFlush(kit);
    if (!only || only === 'sustained') await measureSustained(kit);
  } finally {
    await kit.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
