// Serves main.js with recording probes at the top of chosen functions, for calls the page cannot show.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { WEB_DIR } = require('./server');

// Each probe pushes one record per call onto window.__probes[name]; the statement runs in the
// function's own scope, so it may read the module's state.
const PROBES = {
  // Every argument actually passed, so a call without alert time or price records one value.
  dossier: {
    header: /function openSymbolDossier\([^)]*\)\s*\{/,
    record: '[...arguments]',
  },
  // The selection's news as the news pane sees it at each render; isNew tells the render
  // scheduler's calls (which pass true) from direct ones.
  newsRender: {
    header: /function renderNewsList\([^)]*\)\s*\{/,
    record: '({ isNew: arguments[0] === true, loading: isLoadingSymbolNews,'
      + ' articles: symbolNewsArticles.map((a) => a.article_id) })',
  },
};

function probedMainJs(names) {
  let source = fs.readFileSync(path.join(WEB_DIR, 'main.js'), 'utf8');
  for (const name of names) {
    const probe = PROBES[name];
    const match = probe.header.exec(source);
    if (!match) throw new Error(`probe ${name}: function not found in main.js`);
    const statement = ` (window.__probes ||= {}); (window.__probes.${name} ||= []).push(${probe.record});`;
    const at = match.index + match[0].length;
    source = source.slice(0, at) + statement + source.slice(at);
  }
  return { '/main.js': source };
}

function probeRecords(session, name) {
  return session.page.evaluate((n) => (window.__probes && window.__probes[n]) || [], name);
}

module.exports = { probedMainJs, probeRecords };
