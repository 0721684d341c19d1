// News articles for page tests, and a page kit whose script also exposes the news pane's state.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { PageKit } = require('./browser');
const { WEB_DIR } = require('./server');

// Appended to the served script: the selection and its news belong to the sidebar, so tests set
// them here, and read what the pane keeps without a view of its own.
const NEWS_TEST_HOOKS = `
export function __setNewsSelection(symbols, articles, loading) {
  selectedSymbols = new Set(symbols);
  symbolNewsArticles = articles;
  isLoadingSymbolNews = loading;
  renderNewsList(false);
}
export function __newsState() {
  return {
    live: newsArticles.map((article) => article.article_id),
    paused: pausedNewsArticles.map((article) => article.article_id),
    selected: selectedNewsItem,
    cache: Object.fromEntries(newsContextCache),
    filter: filterNewsBySymbol,
  };
}
export { openNewsModal as __openNewsModal, sanitizeArticleHtml as __sanitizeArticleHtml };
`;

function launchNewsKit() {
  const source = fs.readFileSync(path.join(WEB_DIR, 'main.js'), 'utf8');
  return PageKit.launch({ overrides: { '/main.js': source + NEWS_TEST_HOOKS } });
}

// One article as "new-news" and the news commands deliver it; overrides replace or add keys.
function makeArticle(overrides = {}) {
  return {
    article_id: 'a1',
    source: 'benzinga',
    symbols: ['ABCD'],
    headline: 'Abcd wins contract',
    summary: null,
    url: null,
    author: null,
    timestamp: '2025-03-10T14:00:00Z',
    created_at: null,
    ...overrides,
  };
}

function makeArticles(count, prefix = 'n', overrides = {}) {
  const list = [];
  for (let index = 0; index < count; index += 1) {
    list.push(makeArticle({ article_id: `${prefix}${index}`, headline: `${prefix} headline ${index}`, ...overrides }));
  }
  return list;
}

// What the pane shows, item by item.
function newsItems(session) {
  return session.page.$$eval('#news-list > *', (nodes) => nodes.map((node) => ({
    id: node.dataset.articleId,
    classes: node.className,
    badge: node.querySelector('.news-source-badge')?.textContent,
    badgeClass: node.querySelector('.news-source-badge')?.className,
    symbols: node.querySelector('.news-symbols')?.textContent,
    headline: node.querySelector('.news-headline')?.textContent,
    time: node.querySelector('.news-time')?.textContent,
    text: node.textContent,
  })));
}

async function shownIds(session) {
  return (await newsItems(session)).map((item) => item.id);
}

function newsState(session) {
  return session.withModule((m) => m.__newsState());
}

function setSelection(session, symbols, articles = [], loading = false) {
  return session.withModule((m, arg) => m.__setNewsSelection(arg.symbols, arg.articles, arg.loading),
    { symbols, articles, loading });
}

// Settles the index-th still pending call of a deferred command (0 = the oldest).
function settleNth(session, name, index, outcome) {
  return session.page.evaluate(([n, i, o]) => {
    const matching = window.__stub.pending.filter((entry) => entry.name === n);
    const entry = matching[i];
    window.__stub.pending.splice(window.__stub.pending.indexOf(entry), 1);
    if ('error' in o) entry.reject(o.error);
    else entry.resolve(o.value);
  }, [name, index, outcome]);
}

function dialog(session) {
  return session.page.evaluate(() => {
    const modal = document.getElementById('news-modal');
    const link = document.getElementById('news-modal-url');
    return {
      open: !modal.classList.contains('hidden'),
      headline: document.getElementById('news-modal-headline').textContent,
      source: document.getElementById('news-modal-source').textContent,
      sourceClass: document.getElementById('news-modal-source').className,
      symbols: document.getElementById('news-modal-symbols').textContent,
      time: document.getElementById('news-modal-time').textContent,
      content: document.getElementById('news-modal-content').innerHTML,
      contentText: document.getElementById('news-modal-content').textContent,
      link: link.style.display === 'none' ? null : link.getAttribute('href'),
    };
  });
}

module.exports = {
  launchNewsKit, makeArticle, makeArticles, newsItems, shownIds, newsState, setSelection, settleNth, dialog,
};
