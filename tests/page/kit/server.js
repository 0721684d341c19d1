// Loopback file server for the page under test, sending the same policy header the program sends.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const WEB_DIR = path.join(REPO_ROOT, 'web');
const CHART_LIBRARY = path.join(REPO_ROOT, 'node_modules', 'lightweight-charts', 'dist',
  'lightweight-charts.standalone.production.js');
const FLAG_DIR = path.join(REPO_ROOT, 'node_modules', '@twemoji', 'svg');

const BASE_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// Same digest rule as the build tool: line ends folded to LF, SHA-256, Base64.
function scriptDigest(text) {
  const normalised = text.replace(/\r\n?/g, '\n');
  return `'sha256-${crypto.createHash('sha256').update(normalised, 'utf8').digest('base64')}'`;
}

function inlineScriptDigests(html) {
  const digests = [];
  const pattern = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi;
  for (const match of html.matchAll(pattern)) {
    const attributes = match[1] || '';
    if (/\ssrc\s*=/.test(attributes) || match[2].length === 0) continue;
    digests.push(scriptDigest(match[2]));
  }
  return digests;
}

function policyFor(html) {
  return `${BASE_POLICY} script-src 'self' ${inlineScriptDigests(html).join(' ')}`.trim();
}

// "us" -> regional indicators U+1F1FA U+1F1F8 -> "1f1fa-1f1f8.svg"
function flagFileName(code) {
  if (!/^[a-z]{2}$/.test(code)) return null;
  const points = [...code].map((letter) => (0x1f1e6 + letter.charCodeAt(0) - 97).toString(16));
  return `${points.join('-')}.svg`;
}

function resolveFile(urlPath) {
  if (urlPath === '/' ) return path.join(WEB_DIR, 'index.html');
  if (urlPath === '/lightweight-charts.js') return CHART_LIBRARY;
  const flag = /^\/flags\/([^/]+)\.svg$/.exec(urlPath);
  if (flag) {
    const name = flagFileName(flag[1]);
    return name ? path.join(FLAG_DIR, name) : null;
  }
  const candidate = path.normalize(path.join(WEB_DIR, urlPath));
  if (!candidate.startsWith(WEB_DIR + path.sep)) return null;
  return candidate;
}

// Options: overrides maps a URL path to replacement body text (used to tamper with a file).
function startServer({ overrides = {} } = {}) {
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    let body = null;
    if (Object.prototype.hasOwnProperty.call(overrides, urlPath)) {
      body = Buffer.from(overrides[urlPath], 'utf8');
    } else {
      const file = resolveFile(urlPath);
      if (file && fs.existsSync(file) && fs.statSync(file).isFile()) body = fs.readFileSync(file);
    }
    if (body === null) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    const extension = urlPath === '/' ? '.html' : path.extname(urlPath);
    const headers = { 'Content-Type': CONTENT_TYPES[extension] || 'application/octet-stream' };
    if (extension === '.html') {
      const digestSource = urlPath === '/index.html' || urlPath === '/'
        ? fs.readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8')
        : body.toString('utf8');
      headers['Content-Security-Policy'] = policyFor(digestSource);
    }
    response.writeHead(200, headers);
    response.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

module.exports = { startServer, policyFor, scriptDigest, flagFileName, WEB_DIR, REPO_ROOT };
