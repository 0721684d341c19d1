// The symbol dossier: opening order, profile grid, history pages, failures, lookup box, late answers.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { PageKit } = require('./kit/browser');
const { makeAlert } = require('./kit/alerts');
const {
  makeProfile, makeAlertEntry, makeNewsEntry, makePage, dossierAnswers, lookUp, waitForDossier,
  dossierView, lookupCalls,
} = require('./kit/dossier');

const STATUS_500 = 'API returned status 500 Internal Server Error';

describe('symbol dossier', () => {
  let kit;

  before(async () => { kit = await PageKit.launch(); });
  after(async () => { await kit.close(); });

  async function openPage(answers = {}, options = {}) {
    const session = await kit.open({ ...options, answers: dossierAnswers(answers) });
    await session.waitForStartup();
    return session;
  }

  it('opens from a row: profile, alert page 1, news page 1, one after the other, then candles', async () => {
    const session = await openPage({
      get_alerts: { value: [makeAlert({ symbol: 'abcd', price: 4.56, timestamp: '2025-03-10T14:29:00Z' })] },
      fetch_symbol_profile: { defer: true },
      fetch_symbol_alerts: { defer: true },
      fetch_symbol_news: { defer: true },
    });
    await session.page.click('#alert-tbody tr.alert-row-2');
    const view = await dossierView(session);
    assert.equal(view.open, true);
    assert.equal(view.title, 'ABCD', 'the symbol is upper-cased');
    assert.equal(view.loading, 'Loading...');
    assert.equal(view.contentShown, false);

    const expected = [
      ['fetch_symbol_profile', { symbol: 'ABCD' }, { value: makeProfile() }],
      ['fetch_symbol_alerts', { symbol: 'ABCD', page: 1, perPage: 50 },
        { value: makePage('alerts', [makeAlertEntry()]) }],
      ['fetch_symbol_news', { symbol: 'ABCD', page: 1, perPage: 50 },
        { value: makePage('articles', [makeNewsEntry()]) }],
    ];
    for (const [index, [name, args, answer]] of expected.entries()) {
      await session.waitForCall(name);
      const calls = await lookupCalls(session);
      assert.deepEqual(calls, expected.slice(0, index + 1).map(([n, a]) => ({ name: n, args: a })),
        `nothing after ${name} is sent before it answers`);
      await session.settle(name, answer);
    }
    await waitForDossier(session);
    await session.waitForCall('fetch_candles');
    const calls = await lookupCalls(session);
    assert.deepEqual(calls[3], { name: 'fetch_candles', args: { symbol: 'ABCD', timeframe: '5s', limit: 1000 } });
    const shown = await dossierView(session);
    assert.equal(shown.loading, null);
    assert.equal(shown.contentShown, true);
    assert.deepEqual([shown.alerts, shown.news, shown.alertCount, shown.newsCount], [1, 1, '(1)', '(1)']);
    await session.close();
  });

  it('opens nothing from a group chevron or the empty-state row', async () => {
    const empty = await openPage();
    await empty.page.click('#alert-tbody .empty-state');
    assert.equal((await dossierView(empty)).open, false);
    await empty.close();

    const session = await openPage({ get_alerts: { value: [makeAlert({ symbol: 'GRP' }), makeAlert({ symbol: 'GRP' })] } });
    await session.page.click('#group-alerts');
    await session.page.click('.group-expand-icon');
    assert.equal(await session.page.locator('tr.group-child').count(), 1, 'the chevron expanded its group');
    assert.equal((await dossierView(session)).open, false);
    await session.page.click('tr.group-child');
    await waitForDossier(session);
    assert.equal((await dossierView(session)).title, 'GRP', 'a member row opens the dossier');
    assert.deepEqual((await lookupCalls(session)).map((call) => call.name)[0], 'fetch_symbol_profile');
    await session.close();
  });

  it('fills the profile grid in its fixed order with the absent-value rules', async () => {
    // Local time zone UTC, so formatDateTime reads the UTC clock.
    const cases = [
      [{}, {
        Company: 'Abcd Holdings Inc', Sector: 'Technology', Industry: 'Software', Country: 'US', ETF: 'No',
        Float: '8.00M', 'Shares Out': '12.00M', 'Market Cap': '$250.00M', Shortable: '500.0K', 'R/S': '-',
        'Total Alerts': '3', 'Total News': '2', 'First Alert': '2025-01-02 15:00:00',
        'Last Alert': '2025-03-10 14:29:00',
      }],
      [{ company_name: '', sector: null, industry: undefined, country: '', is_etf: true, float_shares: 0,
        shares_outstanding: null, market_cap: 0, shortable_shares: undefined, first_alert: null,
        last_alert: '', total_alerts: 1234567, total_news: 0 }, {
        Company: '-', Sector: '-', Industry: '-', Country: '-', ETF: 'Yes', Float: '0', 'Shares Out': '-',
        'Market Cap': '-', Shortable: '-', 'Total Alerts': '1,234,567', 'Total News': '0',
        'First Alert': '-', 'Last Alert': '-',
      }],
      [{ float_shares: 999, shares_outstanding: 1500, market_cap: 1e9, shortable_shares: -5000,
        last_reverse_split: '2024-11-05T14:30:00Z', last_reverse_split_ratio: 10 }, {
        Float: '999', 'Shares Out': '1.5K', 'Market Cap': '$1.00B', Shortable: '-5,000',
        'R/S': '2024-11-05 14:30:00 (10:1)',
      }],
      [{ float_shares: 2345678, shares_outstanding: 999999, market_cap: 1250,
        last_reverse_split: '2024-11-05T14:30:00Z', last_reverse_split_ratio: 0 }, {
        Float: '2.35M', 'Shares Out': '1000.0K', 'Market Cap': '$1.3K', 'R/S': '2024-11-05 14:30:00',
      }],
      [{ last_reverse_split: '2024-11-05T14:30:00Z', last_reverse_split_ratio: '1-for-20' }, {
        'R/S': '2024-11-05 14:30:00 (1-for-20:1)',
      }],
    ];
    const session = await openPage({ fetch_symbol_profile: cases.map(([overrides]) => ({
      value: Object.fromEntries(Object.entries(makeProfile(overrides)).filter(([, v]) => v !== undefined)),
    })) });
    for (const [index, [, expected]] of cases.entries()) {
      await lookUp(session, `S${index}`);
      await waitForDossier(session);
      const { profile } = await dossierView(session);
      assert.deepEqual(profile.map(([label]) => label), ['Company', 'Sector', 'Industry', 'Country', 'ETF',
        'Float', 'Shares Out', 'Market Cap', 'Shortable', 'R/S', 'Total Alerts', 'Total News',
        'First Alert', 'Last Alert']);
      const values = Object.fromEntries(profile);
      for (const [label, value] of Object.entries(expected)) assert.equal(values[label], value, `case ${index}: ${label}`);
    }
    const wide = await session.page.$$eval('#dossier-profile .full-width .label', (labels) => labels.map((l) => l.textContent));
    assert.deepEqual(wide, ['Company']);
    await session.close();
  });

  it('lists alert entries with their badges, price, move and tier', async () => {
    const session = await openPage({ fetch_symbol_alerts: { value: makePage('alerts', [
      makeAlertEntry({ alert_type: 'squeeze', price: 4.5, percent_move: -2.345, quality_tier: 'B' }),
      makeAlertEntry({ alert_type: 'odd_kind', price: 10, percent_move: 0, quality_tier: 'a',
        timestamp: 'not a time' }),
      makeAlertEntry({ alert_type: 'lod_break', price: 0.1234, percent_move: 7.25, quality_tier: 'C' }),
    ], { total: 1234 }) } });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    const items = await session.page.$$eval('#dossier-alerts .dossier-alert-item', (nodes) => nodes.map((item) => ({
      spans: [...item.children].map((span) => span.className),
      time: item.querySelector('.dossier-alert-time').textContent,
      badge: [item.querySelector('.type-badge').className, item.querySelector('.type-badge').textContent],
      price: item.querySelector('.dossier-alert-price').textContent,
      move: item.querySelector('.move').className,
      tier: [item.querySelector('.tier-badge').className, item.querySelector('.tier-badge').textContent],
    })));
    assert.deepEqual(items[0], {
      spans: ['dossier-alert-time', 'type-badge type-sq', 'dossier-alert-price', 'tier-badge tier-b'],
      time: '2025-03-10 14:29:00', badge: ['type-badge type-sq', 'Squeeze'], price: '$4.50 -2.3%',
      move: 'move negative', tier: ['tier-badge tier-b', 'B'],
    });
    assert.deepEqual(items[1], {
      spans: ['dossier-alert-time', 'type-badge', 'dossier-alert-price', 'tier-badge tier-a'],
      time: '', badge: ['type-badge', 'odd_kind'], price: '$10.00 +0.0%', move: 'move positive',
      tier: ['tier-badge tier-a', 'a'],
    });
    assert.equal(items[2].price, '$0.12 +7.3%');
    assert.equal((await dossierView(session)).alertCount, '(1234)');
    await session.close();
  });

  it('pages both histories with Load More until the last page', async () => {
    const entries = (listKey, page) => Array.from({ length: 50 }, (_, index) => (listKey === 'alerts'
      ? makeAlertEntry({ price: page * 100 + index })
      : makeNewsEntry({ article_id: `p${page}-${index}` })));
    for (const [command, listKey, button, listId] of [
      ['fetch_symbol_alerts', 'alerts', '#dossier-load-more-alerts', '#dossier-alerts'],
      ['fetch_symbol_news', 'articles', '#dossier-load-more-news', '#dossier-news'],
    ]) {
      const session = await openPage({ [command]: [1, 2, 3].map((page) => ({
        value: makePage(listKey, entries(listKey, page), { page, pages: 3, total: 150 }),
      })) });
      await lookUp(session, 'abcd');
      await waitForDossier(session);
      const shown = () => session.page.$eval(button, (b) => b.style.display !== 'none');
      const count = () => session.page.$$eval(`${listId} > div`, (nodes) => nodes.length);
      assert.equal(await shown(), true, `${command}: page 1 of 3`);
      for (const page of [2, 3]) {
        await session.page.click(button);
        await session.page.waitForFunction(([id, n]) => document.querySelectorAll(`${id} > div`).length === n,
          [listId, page * 50]);
      }
      assert.equal(await count(), 150);
      assert.equal(await shown(), false, `${command}: hidden on the last page`);
      const pages = (await session.calls()).filter((call) => call.name === command).map((call) => call.args);
      assert.deepEqual(pages, [1, 2, 3].map((page) => ({ symbol: 'ABCD', page, perPage: 50 })));
      await session.close();
    }
  });

  it('asks for a next page once however often Load More is clicked while it loads', async () => {
    const session = await openPage({ fetch_symbol_alerts: [
      { value: makePage('alerts', [makeAlertEntry()], { page: 1, pages: 2 }) },
      { defer: true },
    ] });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    await session.page.click('#dossier-load-more-alerts');
    await session.page.click('#dossier-load-more-alerts');
    await session.settle('fetch_symbol_alerts', { value: makePage('alerts', [makeAlertEntry()], { page: 2, pages: 2 }) });
    await session.page.waitForFunction(() => document.querySelectorAll('#dossier-alerts > div').length === 2);
    const calls = (await session.calls()).filter((call) => call.name === 'fetch_symbol_alerts');
    assert.equal(calls.length, 2);
    assert.equal((await dossierView(session)).alerts, 2, 'the second page is listed once');
    await session.close();
  });

  it('shows an empty history with its zero count and no Load More', async () => {
    const session = await openPage({
      fetch_symbol_alerts: { value: makePage('alerts', [], { page: 1, pages: 0, total: 0 }) },
      fetch_symbol_news: { value: makePage('articles', [], { page: 1, pages: 0, total: 0 }) },
    });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    const view = await dossierView(session);
    assert.deepEqual([view.alerts, view.alertCount, view.moreAlerts, view.news, view.newsCount, view.moreNews],
      [0, '(0)', false, 0, '(0)', false]);
    await session.close();
  });

  it('shows each failure of the opening in place and sends nothing after it', async () => {
    const cases = [
      ['fetch_symbol_profile', { error: STATUS_500 }, `Failed to load: ${STATUS_500}`, 1],
      ['fetch_symbol_alerts', { error: 'HTTP request failed: connection refused' },
        'Failed to load: HTTP request failed: connection refused', 2],
      ['fetch_symbol_news', { error: 'Failed to parse response: expected value' },
        'Failed to load: Failed to parse response: expected value', 3],
      ['fetch_symbol_profile', { value: makeProfile({ total_news: null }) },
        'Failed to load: profile lacks "total_news"', 1],
      ['fetch_symbol_alerts', { value: { page: 1, pages: 1, total: 1 } },
        'Failed to load: alert page lacks the list "alerts"', 2],
      ['fetch_symbol_news', { value: makePage('articles', [{ headline: 'no id' }]) },
        'Failed to load: news page entry lacks "article_id"', 3],
    ];
    for (const [command, answer, text, sent] of cases) {
      const session = await openPage({ [command]: answer });
      await lookUp(session, 'abcd');
      await waitForDossier(session);
      const view = await dossierView(session);
      assert.equal(view.loading, text, command);
      assert.equal(view.contentShown, false);
      assert.equal(view.open, true);
      assert.equal((await lookupCalls(session)).length, sent, `${command}: no request after the failure, no chart`);
      const errors = session.console.filter((m) => m.type === 'error' && m.text.startsWith('Failed to load dossier:'));
      assert.equal(errors.length, 1, command);
      await session.close();
    }
  });

  it('shows Loading... again on the opening after a failed one and then the sections', async () => {
    const session = await openPage({ fetch_symbol_profile: [{ error: STATUS_500 }, { defer: true }] });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    await lookUp(session, 'abcd');
    assert.equal((await dossierView(session)).loading, 'Loading...');
    await session.settle('fetch_symbol_profile', { value: makeProfile() });
    await waitForDossier(session);
    assert.equal((await dossierView(session)).contentShown, true);
    await session.close();
  });

  it('keeps the list and the button when a Load More fails, and tries again on the next click', async () => {
    for (const [command, listKey, button, lead] of [
      ['fetch_symbol_alerts', 'alerts', '#dossier-load-more-alerts', 'Failed to load more alerts:'],
      ['fetch_symbol_news', 'articles', '#dossier-load-more-news', 'Failed to load more news:'],
    ]) {
      const first = makePage(listKey, [listKey === 'alerts' ? makeAlertEntry() : makeNewsEntry()], { pages: 2 });
      const session = await openPage({ [command]: [{ value: first }, { error: STATUS_500 }] });
      await lookUp(session, 'abcd');
      await waitForDossier(session);
      await session.page.click(button);
      await waitForConsole(session, lead);
      const view = await dossierView(session);
      assert.deepEqual([view.alerts, view.news], [1, 1]);
      assert.equal(listKey === 'alerts' ? view.moreAlerts : view.moreNews, true);
      await session.page.click(button);
      await session.waitForCall(command, 3);
      const pages = (await session.calls()).filter((call) => call.name === command).map((call) => call.args.page);
      assert.deepEqual(pages, [1, 2, 2]);
      await session.close();
    }
  });

  it('opens the typed symbol from the lookup box and ignores a blank one', async () => {
    const session = await openPage();
    await lookUp(session, '   ');
    assert.equal((await dossierView(session)).open, false);
    assert.equal(await session.page.inputValue('#dossier-search-input'), '   ', 'blanks stay in the box');
    assert.equal((await lookupCalls(session)).length, 0);

    await lookUp(session, '  aapl ');
    const state = await session.page.evaluate(() => ({
      value: document.getElementById('dossier-search-input').value,
      focused: document.activeElement === document.getElementById('dossier-search-input'),
    }));
    assert.deepEqual(state, { value: '', focused: false }, 'emptied and blurred at once');
    await waitForDossier(session);
    assert.equal((await dossierView(session)).title, 'AAPL');
    assert.deepEqual((await lookupCalls(session))[0].args, { symbol: 'AAPL' });

    await session.page.keyboard.press('Escape');
    assert.equal((await dossierView(session)).open, false, 'Escape closes the dossier');
    await session.close();
  });

  it('drops the answers of an opening that a later opening or a closing overtook', async () => {
    const session = await openPage({ fetch_symbol_profile: [{ defer: true }, { value: makeProfile({ company_name: 'Bee Corp' }) }] });
    await lookUp(session, 'aaa');
    await session.waitForCall('fetch_symbol_profile');
    await lookUp(session, 'bbb');
    await waitForDossier(session);
    await session.settle('fetch_symbol_profile', { value: makeProfile({ company_name: 'Aye Corp' }) });
    await session.advance(10);
    const view = await dossierView(session);
    assert.equal(view.title, 'BBB');
    assert.equal(Object.fromEntries(view.profile).Company, 'Bee Corp');
    const symbols = (await lookupCalls(session)).map((call) => `${call.name}:${call.args.symbol}`);
    assert.deepEqual(symbols.filter((s) => s.endsWith(':AAA')), ['fetch_symbol_profile:AAA'],
      'the overtaken opening asks for nothing more');

    // Closing while loading: the answer neither fills the panel nor starts a chart.
    await session.script('fetch_symbol_profile', { defer: true });
    await lookUp(session, 'ccc');
    await session.waitForCall('fetch_symbol_profile', 3);
    await session.page.click('#dossier-close');
    await session.settle('fetch_symbol_profile', { value: makeProfile({ company_name: 'Cee Corp' }) });
    await session.advance(10);
    const closed = await dossierView(session);
    assert.equal(closed.open, false);
    assert.equal(Object.fromEntries(closed.profile).Company, 'Bee Corp');
    assert.equal((await lookupCalls(session)).filter((call) => call.args.symbol === 'CCC').length, 1);
    await session.close();
  });

  it('escapes every server text of the profile and the histories', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const session = await openPage({
      fetch_symbol_profile: { value: makeProfile({ company_name: evil, sector: `${evil}s`, industry: `${evil}i`,
        country: `${evil}c`, last_reverse_split: '2024-11-05T14:30:00Z', last_reverse_split_ratio: evil }) },
      fetch_symbol_alerts: { value: makePage('alerts', [makeAlertEntry({ alert_type: evil, quality_tier: `x" onclick="1` })]) },
      fetch_symbol_news: { value: makePage('articles', [makeNewsEntry({ article_id: `"><img src=x>`, source: evil,
        headline: evil })]) },
    });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    const found = await session.page.evaluate(() => {
      const panel = document.getElementById('dossier-panel');
      const item = panel.querySelector('.dossier-news-item');
      return {
        elements: panel.querySelectorAll('img, [onerror], [onclick]').length,
        pwned: window.__pwned === 1,
        company: panel.querySelector('#dossier-profile .value').textContent,
        split: [...panel.querySelectorAll('#dossier-profile .dossier-profile-item')][9].querySelector('.value').textContent,
        kind: panel.querySelector('.dossier-alert-item .type-badge').textContent,
        tier: panel.querySelector('.dossier-alert-item .tier-badge').className,
        articleId: item.dataset.articleId,
        source: item.querySelector('.news-source-badge').textContent,
        headline: item.querySelector('.dossier-news-headline').textContent,
      };
    });
    assert.deepEqual(found, {
      elements: 0, pwned: false, company: evil, split: `2024-11-05 14:30:00 (${evil}:1)`, kind: evil,
      tier: 'tier-badge', articleId: `"><img src=x>`, source: evil, headline: evil,
    });
    await session.close();
  });

  it('opens the article dialog from a news entry that has an article id', async () => {
    const session = await openPage({ fetch_symbol_news: { value: makePage('articles', [
      makeNewsEntry({ article_id: '' }),
      makeNewsEntry({ article_id: 'n2' }),
    ]) } });
    await lookUp(session, 'abcd');
    await waitForDossier(session);
    const dialogShown = () => session.page.$eval('#news-modal', (m) => !m.classList.contains('hidden'));
    await session.page.click('#dossier-news .dossier-news-item:nth-child(1) .dossier-news-headline');
    assert.equal(await dialogShown(), false, 'an entry without an id opens nothing');
    await session.page.click('#dossier-news .dossier-news-item:nth-child(2) .dossier-news-headline');
    assert.equal(await dialogShown(), true);

    // The dialog lies above the dossier: what the pointer reaches at its close button is the
    // button, and a click there closes the dialog and leaves the dossier open.
    const topmost = () => session.page.evaluate(() => {
      const box = document.getElementById('news-modal-close').getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return hit ? hit.id || hit.className : null;
    });
    assert.equal(await topmost(), 'news-modal-close');
    await session.page.click('#news-modal-close');
    assert.equal(await dialogShown(), false);
    assert.equal((await dossierView(session)).open, true);

    await session.page.click('#dossier-news .dossier-news-item:nth-child(2) .dossier-news-headline');
    assert.equal(await topmost(), 'news-modal-close');
    await session.page.keyboard.press('Escape');
    assert.deepEqual([await dialogShown(), (await dossierView(session)).open], [false, true], 'Escape closes the dialog first');
    await session.page.keyboard.press('Escape');
    assert.equal((await dossierView(session)).open, false, 'then the dossier');
    await session.close();
  });
});

async function waitForConsole(session, lead) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    if (session.console.some((m) => m.type === 'error' && m.text.startsWith(lead))) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`no console error starting "${lead}"`);
}
