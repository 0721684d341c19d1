// The static document, its styles and the content security policy it runs under.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PageKit } = require('./kit/browser');
const { WEB_DIR, policyFor } = require('./kit/server');

const INDEX = fs.readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8');

describe('static document', () => {
  let kit;

  // An empty main.js leaves the document exactly as parsed.
  before(async () => { kit = await PageKit.launch({ overrides: { '/main.js': '' } }); });
  after(async () => { await kit.close(); });

  it('shows the initial state before the script runs', async () => {
    const session = await kit.open();
    await session.page.waitForFunction(() => document.getElementById('version-badge').textContent !== '');
    const state = await session.page.evaluate(() => {
      const visible = (id) => {
        const node = document.getElementById(id);
        const style = getComputedStyle(node);
        const box = node.getBoundingClientRect();
        return style.display !== 'none' && box.right > 0 && box.left < window.innerWidth;
      };
      return {
        badges: ['connection-status', 'pattern-connection-status', 'news-connection-status']
          .map((id) => [document.getElementById(id).textContent, document.getElementById(id).className]),
        counters: [...document.querySelectorAll('.stat-count')].map((n) => n.textContent),
        unticked: [...document.querySelectorAll('.filter-input[type="checkbox"]')].filter((n) => !n.checked).length,
        ticked: document.querySelectorAll('.filter-input[type="checkbox"]:checked').length,
        float: document.querySelector('input[name="float-filter"]:checked').id,
        range: [...document.querySelectorAll('.time-btn.active')].map((n) => `${n.textContent}=${n.dataset.range}`),
        lists: ['alert-tbody', 'symbol-list', 'pattern-list', 'news-list'].map((id) => document.getElementById(id).children.length),
        overlays: ['settings-modal', 'news-modal', 'context-menu', 'startup-tip', 'dossier-panel', 'chart-preview',
          'active-filter-banner', 'unmute-all-btn', 'dossier-load-more-alerts'].filter(visible),
        version: document.getElementById('version-badge').textContent,
        pause: document.getElementById('pause-btn').textContent,
        newsTabIndex: document.getElementById('news-list').tabIndex,
      };
    });
    assert.deepEqual(state, {
      badges: [['Disconnected', 'status disconnected'], ['Disconnected', 'status disconnected small'],
        ['Disconnected', 'status disconnected small']],
      counters: Array(12).fill('0'),
      unticked: 0,
      ticked: 14,
      float: 'filter-float-off',
      range: ['All=0'],
      lists: [0, 0, 0, 0],
      overlays: [],
      version: 'v0.9.283 (abc1234)',
      pause: 'Pause',
      newsTabIndex: 0,
    });
    await session.close();
  });

  it('holds every element the script looks up by id, once each', async () => {
    const ids = [...INDEX.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
    assert.equal(new Set(ids).size, ids.length, 'ids are unique');
    const script = fs.readFileSync(path.join(WEB_DIR, 'main.js'), 'utf8');
    const wanted = [...script.matchAll(/byId\('([^']+)'\)/g)].map((m) => m[1]);
    assert.ok(wanted.length >= 101, `looked up ${wanted.length}`);
    assert.deepEqual(wanted.filter((id) => !ids.includes(id)), []);
  });

  it('sizes the dossier, the bottom panes and the sort arrows by the style sheet', async () => {
    const cases = [[1200, 600], [900, 450], [1400, 700], [2000, 700]];
    for (const [width, dossier] of cases) {
      const session = await kit.open({ viewport: { width, height: 800 } });
      const got = await session.page.evaluate(() => ({
        dossier: document.getElementById('dossier-panel').getBoundingClientRect().width,
        panes: document.getElementById('bottom-panes').getBoundingClientRect().height,
        pattern: document.querySelector('.pattern-pane').getBoundingClientRect().width,
        news: document.getElementById('news-pane').getBoundingClientRect().width,
        arrow: getComputedStyle(document.querySelector('th[data-sort="time"] .sort-icon'), '::after').opacity,
      }));
      assert.equal(got.dossier, dossier);
      assert.equal(got.panes, 200);
      assert.ok(Math.abs(got.news - 2 * got.pattern) < 1, JSON.stringify(got));
      assert.equal(got.arrow, '0');
      await session.close();
    }
  });
});

describe('content security policy', () => {
  it('admits the version script by digest and refuses it once its text changes', async () => {
    const tampered = INDEX.replace("'v' + version", "'v' + version + ''");
    assert.notEqual(tampered, INDEX);
    const kit = await PageKit.launch({ overrides: { '/index.html': tampered } });
    const session = await kit.open();
    await session.waitForStartup();
    assert.equal(await session.page.textContent('#version-badge'), '');
    assert.ok(session.consoleTexts('error').some((t) => t.includes('Content Security Policy')));
    await session.close();
    await kit.close();
  });

  it('sends the policy with the inline script digest and refuses other origins', async () => {
    assert.match(policyFor(INDEX), /^default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
    const kit = await PageKit.launch();
    const session = await kit.open({ fakeClock: false });
    await session.waitForStartup();
    const other = kit.server.url.replace('127.0.0.1', 'localhost');
    const got = await session.page.evaluate(async (foreign) => {
      const blocked = [];
      document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.effectiveDirective));
      // Elements are made only once their handlers can be attached; a timeout keeps a lost
      // event from hanging the test.
      const load = (tag, src) => new Promise((resolve) => {
        const node = document.createElement(tag);
        setTimeout(() => resolve('timeout'), 3000);
        node.onload = () => resolve('loaded');
        node.onerror = () => resolve('refused');
        node.src = src;
        document.body.append(node);
      });
      const results = {
        script: await load('script', `${foreign}/main.js`),
        image: await load('img', `${foreign}/flags/us.svg`),
        dataImage: await load('img', 'data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%224%22 height=%224%22/%3E'),
      };
      await new Promise((resolve) => requestAnimationFrame(resolve));
      return { ...results, blocked: blocked.sort() };
    }, other);
    assert.deepEqual(got, { script: 'refused', image: 'refused', dataImage: 'loaded', blocked: ['img-src', 'script-src-elem'] });
    await session.close();
    await kit.close();
  });
});
