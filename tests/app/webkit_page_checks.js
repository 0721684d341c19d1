// Probe run in the monitor's engine (WebKitGTK) over the page's own files: what the page relies
// on that only this engine can tell. Returns a JSON text:
//   noSelect: the -webkit-user-select the engine computes for the controls that must not select
//             text on click or shift-click, and for the page while a pane handle is dragged;
//   dropped: rules whose selector the engine cannot read, and declarations it does not support
//            (without a supported -webkit- twin in the same rule);
//   missingApis: DOM and language features the page calls that the engine lacks.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
for (let i = 0; i < 400; i += 1) {
  if (document.getElementById('startup-tip').style.display === 'flex') break;
  await wait(50);
}
const alert = {
  timestamp: new Date().toISOString(), symbol: 'ABCD', alert_type: 'hod_break', alert_type_code: 'H',
  price: 1.5, move_percent: 2, volume_ratio: 1, tier_display: 'C', details: '',
};
window.__bridge.__emit('new-alert', alert);
window.__bridge.__emit('new-alert', { ...alert, timestamp: new Date().toISOString() });
document.getElementById('group-alerts').click();
await wait(200);

const selected = (selector) => {
  const element = document.querySelector(selector);
  return element ? getComputedStyle(element).webkitUserSelect : 'missing';
};
const noSelect = {};
for (const selector of ['.pill', 'th.sortable', '.symbol-item', '.group-expand-icon']) noSelect[selector] = selected(selector);
const handle = document.getElementById('resize-handle-h');
const box = handle.getBoundingClientRect();
handle.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: box.left + 10, clientY: box.top + 2 }));
noSelect['body while dragging'] = getComputedStyle(document.body).webkitUserSelect;
document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
noSelect['body after dragging'] = getComputedStyle(document.body).webkitUserSelect;

const source = await new Promise((resolve, reject) => {
  const request = new XMLHttpRequest();
  request.open('GET', 'styles.css');
  request.onload = () => resolve(request.responseText);
  request.onerror = () => reject(new Error('cannot read styles.css'));
  request.send();
});
const dropped = [];
const text = source.replace(/\/\*[\s\S]*?\*\//g, '');
// A rule whose selector the engine cannot read is dropped whole.
const squeeze = (selector) => selector.replace(/\s+|["']/g, '').toLowerCase();
const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith('styles.css'));
const kept = new Set([...sheet.cssRules].filter((r) => r.type === CSSRule.STYLE_RULE).map((r) => squeeze(r.selectorText)));
for (const block of text.matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
  const selector = block[1].trim();
  if (/^(from|to|[\d.]+%)$/.test(selector) || selector.startsWith('@')) continue;
  if (!kept.has(squeeze(selector))) dropped.push(`${selector} (the whole rule)`);
}
for (const block of text.matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
  const declarations = block[2].split(';').map((d) => d.trim()).filter(Boolean).map((d) => {
    const colon = d.indexOf(':');
    return [d.slice(0, colon).trim(), d.slice(colon + 1).replace(/!important/, '').trim()];
  });
  for (const [property, value] of declarations) {
    if (property.startsWith('--') || CSS.supports(property, value)) continue;
    const twin = declarations.find(([p, v]) => p === `-webkit-${property}` && CSS.supports(p, v));
    if (!twin) dropped.push(`${block[1].trim()} { ${property}: ${value} }`);
  }
}

const APIS = {
  'Element.replaceChildren': () => Element.prototype.replaceChildren,
  'Element.closest': () => Element.prototype.closest,
  'Element.prepend': () => Element.prototype.prepend,
  'Element.after': () => Element.prototype.after,
  'Element.insertAdjacentHTML': () => Element.prototype.insertAdjacentHTML,
  'Element.scrollIntoView': () => Element.prototype.scrollIntoView,
  'smooth scrolling': () => CSS.supports('scroll-behavior', 'smooth'),
  'String.replaceAll': () => String.prototype.replaceAll,
  'Intl.Collator': () => Intl.Collator,
  'Intl.getCanonicalLocales': () => Intl.getCanonicalLocales,
  'AudioContext': () => window.AudioContext,
  'AudioParam.exponentialRampToValueAtTime': () => AudioParam.prototype.exponentialRampToValueAtTime,
  'AudioParam.setValueAtTime': () => AudioParam.prototype.setValueAtTime,
  'Clipboard.writeText': () => window.Clipboard && Clipboard.prototype.writeText,
  'document.createTreeWalker': () => document.createTreeWalker,
  'HTMLTemplateElement.content': () => 'content' in document.createElement('template'),
  'requestAnimationFrame': () => window.requestAnimationFrame,
  'performance.now': () => performance.now,
  'MouseEvent.relatedTarget': () => 'relatedTarget' in MouseEvent.prototype,
  'HTMLElement.dataset': () => 'dataset' in document.body,
  'style.webkitUserSelect': () => 'webkitUserSelect' in document.body.style,
  'logical assignment (||=)': () => { let a = 0; a ||= 1; return a === 1; },
};
const missingApis = Object.entries(APIS).filter(([, probe]) => !probe()).map(([name]) => name);
return JSON.stringify({ noSelect, dropped, missingApis });
