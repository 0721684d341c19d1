// Article dialog: fields, content and its fallbacks, late answers, sanitising and links.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchNewsKit, makeArticle, newsItems, settleNth, dialog } = require('./kit/news');

const PAYLOAD = `<img src=x onerror="window.__pwned=1"><b class="evil">x</b><script>window.__pwned=2</script>`;

const HOSTILE_CONTENT = [
  '<p class="lead" style="color:red" onclick="window.__pwned=3">Para <em>em</em> <strong>strong</strong></p>',
  '<script>window.__pwned=4</script><style>body{display:none}</style>',
  '<img src="x" onerror="window.__pwned=5">',
  '<iframe src="javascript:window.__pwned=6"></iframe>',
  '<svg onload="window.__pwned=7"><script>window.__pwned=8</script><a href="https://svg.example/">svg link</a></svg>',
  '<div onmouseover="window.__pwned=9">in a div <span>span</span></div>',
  '<a href="javascript:window.__pwned=10">js link</a>',
  '<a href="https://news.example/x" onclick="window.__pwned=11" target="_self">ok link</a>',
  '<a href="/relative">relative</a>',
  '<ul><li>one</li></ul><table><tr><td>cell</td></tr></table><blockquote>q</blockquote><br>',
  '<form action="https://evil.example"><input value="typed"><button>go</button></form>',
  '<!-- comment --><h2>Heading</h2>',
].join('');

describe('article dialog', () => {
  let kit;

  before(async () => { kit = await launchNewsKit(); });
  after(async () => { await kit.close(); });

  async function openPage(answers = {}) {
    const session = await kit.open({ answers });
    await session.waitForStartup();
    return session;
  }

  const openModal = (session, article) => session.withModule((m, a) => { m.__openNewsModal(a); }, article);

  it('opens on double click with the item fields and the fetched content', async () => {
    const session = await openPage({
      fetch_article_content: { value: { content: '<p>Full <em>text</em></p>', summary: 'short' } },
    });
    await session.emit('new-news', makeArticle({
      article_id: 'art-1', headline: 'Big news', source: 'Dow Jones', symbols: ['A', 'B', 'C', 'D', 'E'],
      url: 'https://news.example/art-1', timestamp: '2025-03-10T13:45:10Z',
    }));
    await session.frame();
    assert.equal((await newsItems(session))[0].symbols, 'A, B, C');
    await session.page.dblclick('.news-item');
    await session.waitForCall('fetch_article_content');
    assert.deepEqual((await session.calls()).filter((c) => c.name === 'fetch_article_content').map((c) => c.args),
      [{ articleId: 'art-1' }]);
    assert.deepEqual(await dialog(session), {
      open: true,
      headline: 'Big news',
      source: 'DJ',
      sourceClass: 'news-source-badge dj',
      symbols: 'A, B, C, D, E',
      time: '2025-03-10 13:45:10',
      content: '<p>Full <em>text</em></p>',
      contentText: 'Full text',
      link: 'https://news.example/art-1',
    });
    await session.page.click('#news-modal .modal-backdrop', { position: { x: 5, y: 5 } });
    assert.equal((await dialog(session)).open, false, 'the backdrop closes it');
    await session.close();
  });

  it('falls back to the summaries, then to the error text', async () => {
    const session = await openPage();
    const cases = [
      ['content wins', { value: { content: '<p>C</p>', summary: 'S' } }, 'item summary', '<p>C</p>'],
      ['fetched summary', { value: { content: '', summary: '<b>S</b>' } }, 'item summary', '<b>S</b>'],
      ['nothing fetched', { value: { content: '', summary: '' } }, 'item summary', 'No content available.'],
      ['no record', { value: null }, null, 'No content available.'],
      ['error, item summary', { error: 'API returned status 404 Not Found' }, '<i>Sum</i>', '<i>Sum</i>'],
      ['error, no summary', { error: 'API returned status 404 Not Found' }, null,
        'Failed to load content: API returned status 404 Not Found'],
      ['error, empty summary', { error: 'HTTP request failed: timed out' }, '',
        'Failed to load content: HTTP request failed: timed out'],
    ];
    let calls = 0;
    for (const [name, answer, summary, expected] of cases) {
      await session.script('fetch_article_content', answer);
      await openModal(session, makeArticle({ article_id: name, summary }));
      calls += 1;
      await session.waitForCall('fetch_article_content', calls);
      await session.page.waitForFunction(() =>
        document.getElementById('news-modal-content').textContent !== 'Loading...');
      assert.equal((await dialog(session)).content, expected, name);
      assert.equal((await dialog(session)).open, true, `${name}: stays open`);
    }
    const errors = session.consoleTexts('error').filter((t) => t.startsWith('Failed to fetch article content:'));
    assert.equal(errors.length, 3);
    await session.close();
  });

  it('shows the original link for http and https addresses only', async () => {
    const session = await openPage({ fetch_article_content: { value: { content: 'x', summary: '' } } });
    const cases = [
      ['https://news.example/a?b=1', 'https://news.example/a?b=1'],
      ['http://news.example/', 'http://news.example/'],
      ['javascript:window.__pwned=1', null],
      ['ftp://news.example/a', null],
      ['/relative/path', null],
      ['', null],
      [null, null],
    ];
    for (const [url, expected] of cases) {
      await openModal(session, makeArticle({ url }));
      const state = await session.page.$eval('#news-modal-url', (a) => ({
        display: a.style.display, href: a.getAttribute('href'), target: a.target,
      }));
      assert.equal((await dialog(session)).link, expected, String(url));
      assert.equal(state.display, expected ? 'inline-block' : 'none', String(url));
      if (!expected) assert.equal(state.href, null, `${url}: no address left on a hidden link`);
      assert.equal(state.target, '_blank');
    }
    await session.close();
  });

  it('fills the dialog from a dossier entry with no link and no summary', async () => {
    const session = await openPage({ fetch_article_content: { error: 'API returned status 500 Internal Server Error' } });
    await openModal(session, {
      article_id: 'd1', headline: '', source: '', symbols: ['ABCD'], timestamp: '2025-03-10 09:30:00', url: null, summary: null,
    });
    await session.page.waitForFunction(() => document.getElementById('news-modal-content').textContent !== 'Loading...');
    const shown = await dialog(session);
    assert.deepEqual({ ...shown, content: undefined }, {
      open: true, headline: 'News Article', source: 'UNK', sourceClass: 'news-source-badge', symbols: 'ABCD',
      time: '2025-03-10 09:30:00', content: undefined,
      contentText: 'Failed to load content: API returned status 500 Internal Server Error', link: null,
    });
    await session.close();
  });

  it('drops an article text that arrives after another article was opened', async () => {
    const session = await openPage({ fetch_article_content: { defer: true } });
    const first = makeArticle({ article_id: 'first', headline: 'First' });
    const second = makeArticle({ article_id: 'second', headline: 'Second' });

    // The later article answers first; the earlier answer then must not overwrite it.
    await openModal(session, first);
    await openModal(session, second);
    await session.waitForCall('fetch_article_content', 2);
    await settleNth(session, 'fetch_article_content', 1, { value: { content: '<p>second text</p>', summary: '' } });
    await session.page.waitForFunction(() => document.getElementById('news-modal-content').textContent === 'second text');
    await settleNth(session, 'fetch_article_content', 0, { value: { content: '<p>first text</p>', summary: '' } });
    await session.frame();
    assert.equal((await dialog(session)).contentText, 'second text');
    assert.equal((await dialog(session)).headline, 'Second');

    // In arrival order the earlier answer is dropped as well, also when it is a failure.
    await openModal(session, first);
    await openModal(session, second);
    await session.waitForCall('fetch_article_content', 4);
    await settleNth(session, 'fetch_article_content', 0, { error: 'late failure' });
    await session.frame();
    assert.equal((await dialog(session)).contentText, 'Loading...');
    await settleNth(session, 'fetch_article_content', 0, { value: { content: 'second again', summary: '' } });
    await session.page.waitForFunction(() => document.getElementById('news-modal-content').textContent === 'second again');

    // Closing does not cancel: the answer still lands in the hidden dialog.
    await openModal(session, first);
    await session.page.click('#news-modal-close');
    await settleNth(session, 'fetch_article_content', 0, { value: { content: 'after close', summary: '' } });
    await session.page.waitForFunction(() => document.getElementById('news-modal-content').textContent === 'after close');
    assert.equal((await dialog(session)).open, false);
    await session.close();
  });

  it('keeps server markup inert in the pane and in the dialog fields', async () => {
    const session = await openPage({ fetch_article_content: { error: PAYLOAD } });
    await session.emit('new-news', makeArticle({
      article_id: PAYLOAD, source: PAYLOAD, headline: PAYLOAD, symbols: [PAYLOAD, 'B'], summary: null,
      timestamp: PAYLOAD, created_at: PAYLOAD,
    }));
    await session.frame();
    const pane = await session.page.evaluate(() => ({
      strays: document.querySelectorAll('#news-list img, #news-list b, #news-list script, #news-list .evil').length,
      badgeClass: document.querySelector('#news-list .news-source-badge').className,
      id: document.querySelector('#news-list .news-item').dataset.articleId,
    }));
    assert.deepEqual(pane, { strays: 0, badgeClass: 'news-source-badge', id: PAYLOAD });
    assert.equal((await newsItems(session))[0].headline, PAYLOAD);

    await session.page.dblclick('.news-item');
    await session.page.waitForFunction(() => document.getElementById('news-modal-content').textContent !== 'Loading...');
    const fields = await dialog(session);
    assert.equal(fields.headline, PAYLOAD);
    assert.equal(fields.symbols, `${PAYLOAD}, B`);
    assert.equal(fields.contentText, `Failed to load content: ${PAYLOAD}`);
    const strays = await session.page.$$eval('#news-modal *', (nodes) =>
      nodes.filter((n) => ['IMG', 'SCRIPT'].includes(n.tagName) || n.classList.contains('evil')).length);
    assert.equal(strays, 0);
    await session.advance(1000);
    assert.equal(await session.page.evaluate(() => window.__pwned), undefined);
    await session.close();
  });

  it('rebuilds article content from formatting only, with safe outside links', async () => {
    const session = await openPage({ fetch_article_content: { value: { content: HOSTILE_CONTENT, summary: '' } } });
    await openModal(session, makeArticle());
    await session.page.waitForFunction(() => document.getElementById('news-modal-content').textContent !== 'Loading...');
    const result = await session.page.evaluate(() => {
      const content = document.getElementById('news-modal-content');
      const nodes = [...content.querySelectorAll('*')];
      return {
        tags: [...new Set(nodes.map((n) => n.localName))].sort(),
        attributes: nodes.filter((n) => n.localName !== 'a' && n.attributes.length > 0).map((n) => n.localName),
        links: [...content.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.target, a.rel,
          a.attributes.length, a.textContent]),
        text: content.textContent,
      };
    });
    assert.deepEqual(result.tags, ['a', 'blockquote', 'br', 'em', 'h2', 'li', 'p', 'strong', 'table', 'tbody', 'td',
      'tr', 'ul']);
    assert.deepEqual(result.attributes, []);
    assert.deepEqual(result.links, [['https://news.example/x', '_blank', 'noopener noreferrer', 3, 'ok link']]);
    for (const kept of ['Para em strong', 'in a div span', 'js link', 'relative', 'svg link', 'one', 'cell', 'Heading']) {
      assert.ok(result.text.includes(kept), kept);
    }
    for (const dropped of ['__pwned', 'display:none', 'comment', 'typed']) assert.ok(!result.text.includes(dropped), dropped);
    await session.page.hover('#news-modal-content p');
    await session.advance(1000);
    assert.equal(await session.page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(session.errors, []);

    // Deep nesting is rebuilt without recursion.
    const depth = await session.withModule((m) => {
      const fragment = m.__sanitizeArticleHtml('<em>'.repeat(5000) + 'deep' + '</em>'.repeat(5000));
      let level = 0;
      for (let node = fragment.firstChild; node && node.nodeType === 1; node = node.firstChild) level += 1;
      return { level, text: fragment.textContent };
    });
    assert.equal(depth.text, 'deep');
    assert.ok(depth.level > 100, `level ${depth.level}`);
    await session.close();
  });

  it('opens links in a new window and never moves the app window', async () => {
    const outside = `${kit.server.url}/outside-page`;
    const session = await openPage({
      fetch_article_content: { value: { content: `<p><a href="${outside}?from=content">read</a></p>`, summary: '' } },
    });
    const appUrl = session.page.url();
    await openModal(session, makeArticle({ url: `${outside}?from=button` }));
    await session.page.waitForSelector('#news-modal-content a');
    for (const [selector, from] of [['#news-modal-url', 'button'], ['#news-modal-content a', 'content']]) {
      const [popup] = await Promise.all([session.page.waitForEvent('popup'), session.page.click(selector)]);
      await popup.waitForLoadState('domcontentloaded').catch(() => {});
      assert.equal(popup.url(), `${outside}?from=${from}`);
      await popup.close();
      assert.equal(session.page.url(), appUrl, selector);
    }
    await session.close();
  });
});
