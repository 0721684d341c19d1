// News pane: live list, pause, selection filter, news contexts, keys and the article dialog.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { makeAlert } = require('./kit/alerts');
const {
  launchNewsKit, makeArticle, makeArticles, newsItems, shownIds, newsState, setSelection, settleNth, dialog,
} = require('./kit/news');

const pauseLabel = (session) => session.page.$eval('#pause-news', (box) => box.parentElement.textContent.trim());

function context(overrides = {}) {
  return {
    symbol: 'ABCD',
    timestamp: '2025-03-10T14:29:30Z',
    has_breaking_news: true,
    articles: [],
    lookback_minutes: 60,
    keywords: ['FDA'],
    news_sentiment: 0.8,
    ...overrides,
  };
}

function contextArticle(id, time, overrides = {}) {
  return { provider: 'BZ', article_id: id, headline: `headline ${id}`, article_time: time, matched_keywords: [], ...overrides };
}

describe('news pane', () => {
  let kit;

  before(async () => { kit = await launchNewsKit(); });
  after(async () => { await kit.close(); });

  async function openPage(options = {}) {
    const session = await kit.open(options);
    await session.waitForStartup();
    return session;
  }

  it('lists live articles newest first, keeps 200 and flashes the newest for a second', async () => {
    const session = await openPage();
    const articles = makeArticles(205);
    await session.emitMany('new-news', articles);
    await session.frame();
    const items = await newsItems(session);
    assert.equal(items.length, 200);
    assert.equal(items[0].id, 'n204');
    assert.equal(items[199].id, 'n5');
    assert.deepEqual(items.filter((item) => item.classes.includes('new-row')).map((item) => item.id), ['n204']);
    await session.advance(1000);
    assert.equal((await newsItems(session)).filter((item) => item.classes.includes('new-row')).length, 0);

    // The stream is not de-duplicated: an article received twice is listed twice.
    await session.emit('new-news', articles[204]);
    await session.frame();
    assert.deepEqual((await shownIds(session)).slice(0, 2), ['n204', 'n204']);
    assert.equal((await newsState(session)).live.length, 200);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  it('draws badge, symbols, headline and time of each item', async () => {
    const session = await openPage();
    const cases = [
      [{ source: 'Benzinga' }, 'BZ', 'bz'],
      [{ source: 'ibkr-bz' }, 'BZ', 'bz'],
      [{ source: 'Dow Jones' }, 'DJ', 'dj'],
      [{ source: 'dowjones' }, 'DJ', 'dj'],
      [{ source: 'ibkr-djnl' }, 'DJ', 'dj'],
      [{ source: 'Fly on the Wall' }, 'FLY', 'fly'],
      [{ source: 'ibkr-fly' }, 'FLY', 'fly'],
      [{ source: 'alpaca' }, 'ALP', 'alp'],
      [{ source: 'Reuters' }, 'REU', ''],
      [{ source: 'ab' }, 'AB', ''],
      [{ source: '' }, 'UNK', ''],
      [{ source: null }, 'UNK', ''],
    ];
    const articles = cases.map(([fields], index) => makeArticle({ article_id: `s${index}`, ...fields }));
    await session.emitMany('new-news', articles.slice().reverse());
    await session.frame();
    const items = await newsItems(session);
    cases.forEach(([fields, text, badgeClass], index) => {
      assert.equal(items[index].badge, text, JSON.stringify(fields));
      assert.equal(items[index].badgeClass, `news-source-badge${badgeClass ? ` ${badgeClass}` : ''}`, JSON.stringify(fields));
    });

    const shapes = [
      [{ symbols: ['A', 'B', 'C', 'D', 'E'] }, { symbols: 'A, B, C', time: '2025-03-10 14:00:00' }],
      [{ symbols: undefined, headline: undefined }, { symbols: '', headline: '' }],
      [{ timestamp: '', created_at: '2025-03-09T08:05:06Z' }, { time: '2025-03-09 08:05:06' }],
      [{ timestamp: undefined, created_at: '2025-03-09T08:05:06Z' }, { time: '2025-03-09 08:05:06' }],
      [{ timestamp: 'yesterday' }, { time: '' }],
    ];
    for (const [fields, expected] of shapes) {
      await session.emit('new-news', makeArticle({ article_id: 'shape', ...fields }));
      await session.frame();
      const [item] = await newsItems(session);
      for (const [key, value] of Object.entries(expected)) assert.equal(item[key], value, `${JSON.stringify(fields)} ${key}`);
    }
    await session.close();
  });

  it('holds articles back while paused, counts them and keeps the newest 200 on resume', async () => {
    const session = await openPage();
    await session.emitMany('new-news', makeArticles(100, 'live'));
    await session.frame();
    await session.page.check('#pause-news');
    assert.equal(await pauseLabel(session), 'Pause');
    await session.emitMany('new-news', makeArticles(250, 'held'));
    await session.frame();
    assert.equal(await pauseLabel(session), 'Pause (250)');
    // A context's articles go to the buffer too, skipping ids already live or held back.
    await session.emit('news-context', context({ articles: [
      contextArticle('live3', '2025-03-10T14:00:00Z'), contextArticle('held249', '2025-03-10T14:01:00Z'),
      contextArticle('ctx-new', '2025-03-10T14:02:00Z'),
    ] }));
    assert.equal(await pauseLabel(session), 'Pause (251)');
    const shown = await shownIds(session);
    assert.equal(shown.length, 100);
    assert.equal(shown[0], 'live99', 'the pane does not move while paused');
    const paused = (await newsState(session)).paused;
    assert.equal(paused.length, 200, 'the buffer keeps only what a resume can show');
    assert.deepEqual(paused.slice(0, 2), ['ctx-new', 'held249']);

    await session.page.uncheck('#pause-news');
    assert.equal(await pauseLabel(session), 'Pause');
    const after = await shownIds(session);
    assert.equal(after.length, 200);
    assert.equal(after[0], 'ctx-new');
    assert.equal(after[199], 'held51');
    assert.deepEqual((await newsState(session)).paused, []);

    // A resume with nothing held back leaves the list alone; the next pause counts from zero.
    await session.page.check('#pause-news');
    await session.emit('new-news', makeArticle({ article_id: 'late' }));
    assert.equal(await pauseLabel(session), 'Pause (1)');
    await session.page.uncheck('#pause-news');
    assert.equal((await shownIds(session))[0], 'late');
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  it('shows the loading text, the selection news, or the live list filtered by the selection', async () => {
    const session = await openPage();
    await session.emitMany('new-news', [
      makeArticle({ article_id: 'x', symbols: ['XYZ'] }),
      makeArticle({ article_id: 'ab', symbols: ['QQQ', 'ABCD'] }),
      makeArticle({ article_id: 'lower', symbols: ['abcd'] }),
      makeArticle({ article_id: 'none', symbols: undefined }),
    ]);
    await session.frame();
    assert.deepEqual(await shownIds(session), ['none', 'lower', 'ab', 'x']);

    await setSelection(session, ['ABCD'], [], true);
    const loading = await session.page.$$eval('#news-list > *', (nodes) => nodes.map((n) => [n.className, n.textContent]));
    assert.deepEqual(loading, [['news-loading', 'Loading news...']]);

    const selectionNews = makeArticles(12, 'sel', { symbols: ['ZZZ'] });
    await setSelection(session, ['ABCD'], selectionNews, false);
    assert.deepEqual(await shownIds(session), selectionNews.map((a) => a.article_id), 'whole and in order');

    await setSelection(session, ['ABCD', 'XYZ'], [], false);
    assert.deepEqual(await shownIds(session), ['ab', 'x'], 'exact symbol match');

    await session.page.uncheck('#filter-news-by-symbol');
    assert.deepEqual(await shownIds(session), ['none', 'lower', 'ab', 'x']);
    assert.equal((await newsState(session)).filter, false);
    await session.waitForCall('update_settings');
    const saved = (await session.calls()).filter((c) => c.name === 'update_settings').map((c) => c.args.settings);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].filter_news_by_symbol, false);

    await session.page.check('#filter-news-by-symbol');
    assert.deepEqual(await shownIds(session), ['ab', 'x']);
    await setSelection(session, [], makeArticles(3, 'stale'), false);
    assert.deepEqual(await shownIds(session), ['none', 'lower', 'ab', 'x'], 'no selection: the live list');
    await session.close();
  });

  it('ignores a news context without breaking news or without a symbol', async () => {
    const session = await openPage({ answers: { get_alerts: { value: [makeAlert({ symbol: 'ABCD' })] } } });
    const articles = [contextArticle('c1', '2025-03-10T14:00:00Z')];
    await session.emit('news-context', context({ has_breaking_news: false, articles }));
    await session.emit('news-context', context({ symbol: '', articles }));
    await session.frame();
    assert.deepEqual(await newsState(session), { live: [], paused: [], selected: null, cache: {}, filter: true });
    assert.equal(await session.page.locator('tr.alert-row-3').count(), 0);
    assert.equal(await session.page.locator('.news-item').count(), 0);
    await session.close();
  });

  it('marks listed alerts and adds the context articles oldest first, each id once', async () => {
    const session = await openPage({ answers: { get_alerts: { value: [
      makeAlert({ symbol: 'ABCD', news_sentiment: -0.9 }),
      makeAlert({ symbol: 'OTHER' }),
    ] } } });
    await session.emit('new-news', makeArticle({ article_id: 'known' }));
    await session.emit('news-context', context({
      news_sentiment: undefined,
      articles: [
        contextArticle('c1000', '2025-03-10T10:00:00Z', { provider: 'dj-n' }),
        contextArticle('c1005', '2025-03-10T10:05:00Z', { provider: 'FLY' }),
        contextArticle('c0955', '2025-03-10T09:55:00Z', { provider: '' }),
        contextArticle('known', '2025-03-10T11:00:00Z'),
        contextArticle('c1000', '2025-03-10T10:00:00Z'),
        contextArticle('odd', '2025-03-10T09:00:00Z', { provider: 'XYZ' }),
      ],
    }));
    await session.frame();
    const items = await newsItems(session);
    assert.deepEqual(items.map((i) => i.id), ['c1005', 'c1000', 'c0955', 'odd', 'known']);
    assert.deepEqual(items.map((i) => i.badge), ['FLY', 'DJ', 'IBK', 'XYZ', 'BZ'], 'ibkr source names');
    assert.deepEqual(items.map((i) => i.classes.includes('contract-news')), [true, true, true, true, false]);
    assert.equal(items[0].symbols, 'ABCD');
    assert.equal(items[0].time, '2025-03-10 10:05:00');

    const state = await newsState(session);
    assert.deepEqual(state.cache.ABCD.headline, 'headline c1000', 'first article in the order received');
    assert.equal(state.cache.ABCD.article_time, '2025-03-10T10:00:00Z');
    assert.equal(state.cache.ABCD.news_sentiment, null);
    assert.equal(await session.page.textContent('tr.alert-row-3[data-symbol="ABCD"] .news-headline-cell'),
      '⚡ headline c1000 (10:00:00)');
    assert.equal(await session.page.locator('tr.alert-row-3[data-symbol="ABCD"] .news-headline-negative').count(), 1,
      'the alert keeps its own sentiment when the context has none');
    assert.equal(await session.page.locator('tr.alert-row-3[data-symbol="OTHER"]').count(), 0);
    assert.equal(await session.page.textContent('tr[data-symbol="ABCD"] .news-keywords'), 'FDA');
    await session.close();
  });

  it('marks alerts "Breaking news available" for a context without articles and adds no item', async () => {
    const session = await openPage({ answers: { get_alerts: { value: [makeAlert({ symbol: 'ABCD' })] } } });
    await session.emit('news-context', context({ articles: [] }));
    await session.frame();
    assert.equal(await session.page.textContent('tr.alert-row-3 .news-headline-cell'),
      '⚡ Breaking news available (14:29:30)');
    assert.equal(await session.page.locator('tr.alert-row-3 .news-headline-positive').count(), 1);
    assert.equal(await session.page.locator('.news-item').count(), 0);
    await session.close();
  });

  it('applies a cached context to alerts arriving within 60 minutes only', async () => {
    const session = await openPage();
    await session.emit('news-context', context({ articles: [contextArticle('c1', '2025-03-10T14:20:00Z')] }));
    // 59 minutes after the context, then 61.
    for (const wait of [59 * 60 * 1000, 2 * 60 * 1000]) {
      await session.page.clock.fastForward(wait);
      const now = await session.page.evaluate(() => new Date().toISOString());
      await session.emit('new-alert', makeAlert({ symbol: 'ABCD', timestamp: now }));
      await session.frame();
    }
    const headlines = await session.page.$$eval('tr.alert-row-3 .news-headline-cell', (c) => c.map((n) => n.textContent));
    assert.deepEqual(headlines, ['⚡ headline c1 (14:20:00)']);
    const all = await session.withModule((m) => m.alerts.map((a) => a.has_breaking_news === true));
    assert.deepEqual(all, [false, true], 'the 61-minute alert is left unmarked');
    await session.close();
  });
});

describe('news keys and selection', () => {
  let kit;

  before(async () => { kit = await launchNewsKit(); });
  after(async () => { await kit.close(); });

  async function openWith(articles) {
    const session = await kit.open();
    await session.waitForStartup();
    await session.emitMany('new-news', articles.slice().reverse());
    await session.frame();
    return session;
  }

  const selectedIds = async (session) =>
    (await newsItems(session)).filter((item) => item.classes.split(' ').includes('selected')).map((item) => item.id);

  it('selects with a click, focuses the list and walks the live list with the arrows', async () => {
    const session = await openWith(makeArticles(3, 'k'));
    await session.page.click('.news-item[data-article-id="k1"]');
    await session.frame();
    assert.equal(await session.page.evaluate(() => document.activeElement.id), 'news-list');
    assert.deepEqual(await selectedIds(session), ['k1']);

    const steps = [['ArrowDown', 'k2'], ['ArrowDown', 'k0'], ['ArrowUp', 'k2'], ['ArrowUp', 'k1']];
    for (const [key, expected] of steps) {
      await session.page.keyboard.press(key);
      assert.deepEqual(await selectedIds(session), [expected], key);
    }
    await session.close();
  });

  it('starts ArrowUp at the last item and ArrowDown at the first when nothing live is selected', async () => {
    for (const [key, expected] of [['ArrowUp', 'k2'], ['ArrowDown', 'k0']]) {
      const session = await openWith(makeArticles(3, 'k'));
      await session.page.focus('#news-list');
      await session.page.keyboard.press(key);
      assert.deepEqual(await selectedIds(session), [expected], key);
      assert.equal((await newsState(session)).selected, expected);
      await session.close();
    }
    const empty = await openWith([]);
    await empty.page.focus('#news-list');
    await empty.page.keyboard.press('ArrowDown');
    assert.equal((await newsState(empty)).selected, null, 'nothing happens on an empty live list');
    await empty.close();
  });

  it('opens the selected live item once on Enter; a selection-only item opens by double click', async () => {
    const session = await openWith(makeArticles(2, 'k'));
    await session.script('fetch_article_content', { value: { content: '<p>Body</p>', summary: '' } });
    await session.page.click('.news-item[data-article-id="k0"]');
    await session.page.keyboard.press('Enter');
    await session.waitForCall('fetch_article_content');
    const calls = (await session.calls()).filter((c) => c.name === 'fetch_article_content');
    assert.deepEqual(calls.map((c) => c.args), [{ articleId: 'k0' }]);
    assert.equal((await dialog(session)).open, true);
    await session.page.click('#news-modal-close');
    assert.equal((await dialog(session)).open, false);

    await setSelection(session, ['ABCD'], [makeArticle({ article_id: 'only-sel', headline: 'Selection only' })]);
    await session.page.click('.news-item[data-article-id="only-sel"]');
    await session.page.keyboard.press('Enter');
    // The page-wide shortcut takes Enter too once the focus has left the list.
    await session.page.evaluate(() => document.activeElement.blur());
    await session.page.keyboard.press('Enter');
    assert.equal((await dialog(session)).open, false, 'Enter looks in the live list only');
    await session.page.dblclick('.news-item[data-article-id="only-sel"]');
    await session.waitForCall('fetch_article_content', 2);
    assert.equal((await dialog(session)).headline, 'Selection only');
    await session.close();
  });
});
