// Layout checks run inside the page: text drawn outside its cell, values broken across lines,
// header controls cut, hidden or overlapping. Each returns a list of faults (empty when none).
'use strict';

// Every text node and element under the elements matching rootSelector must be drawn inside the
// nearest ancestor matching cellSelector, after the clipping of any ancestor in between that
// hides its overflow (a text cut at its cell's edge is inside).
function textOutsideCells([rootSelector, cellSelector]) {
  const faults = [];
  const SLACK = 0.5;
  const visibleRect = (rect, from, cell) => {
    let { left, top, right, bottom } = rect;
    for (let node = from; node && node !== cell.parentElement; node = node.parentElement) {
      if (getComputedStyle(node).overflowX === 'visible') continue;
      const clip = node.getBoundingClientRect();
      left = Math.max(left, clip.left);
      right = Math.min(right, clip.right);
      top = Math.max(top, clip.top);
      bottom = Math.min(bottom, clip.bottom);
    }
    return { left, top, right, bottom };
  };
  const outside = (shown, cell) => {
    const box = cell.getBoundingClientRect();
    if (shown.right - shown.left <= 0 || shown.bottom - shown.top <= 0) return false;
    return shown.left < box.left - SLACK || shown.right > box.right + SLACK
      || shown.top < box.top - SLACK || shown.bottom > box.bottom + SLACK;
  };
  const describe = (node) => {
    const row = node.closest('tr');
    return `${row ? `${row.className} ` : ''}${node.className || node.tagName}`;
  };
  for (const root of document.querySelectorAll(rootSelector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
      if (!element.getClientRects().length) continue;
      const cell = element.closest(cellSelector);
      if (!cell || !root.contains(cell) || node === cell) continue;
      if (node.nodeType === Node.TEXT_NODE) {
        if (!node.data.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const rect of range.getClientRects()) {
          if (outside(visibleRect(rect, element, cell), cell)) {
            faults.push(`text "${node.data.trim().slice(0, 40)}" leaves its cell (${describe(cell)})`);
            break;
          }
        }
      } else if (element.parentElement && outside(visibleRect(element.getBoundingClientRect(), element.parentElement, cell), cell)) {
        faults.push(`${describe(element)} leaves its cell (${describe(cell)})`);
      }
    }
  }
  return faults;
}

// No word (a run of characters without spaces: a time, a price, a percentage, a volume) under
// the elements matching rootSelector is drawn on more than one line.
function brokenWords(rootSelector) {
  const faults = [];
  for (const root of document.querySelectorAll(rootSelector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.getClientRects().length) continue;
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) faults.push(`"${match[0]}" is drawn on ${lines.size} lines`);
      }
    }
  }
  return faults;
}

// Every header control is inside the window, shows its whole text, is what a click at its
// middle reaches, and the two groups of each header row do not overlap.
function headerFaults() {
  const faults = [];
  const header = document.querySelector('.header');
  const controls = header.querySelectorAll('h1, button, input, label, .status, .time-label, .stat-group');
  for (const control of controls) {
    const box = control.getBoundingClientRect();
    const name = control.id || control.textContent.trim().slice(0, 20) || control.className;
    if (box.left < 0 || box.right > window.innerWidth || box.top < 0) {
      faults.push(`${name} lies outside the window (${Math.round(box.left)}..${Math.round(box.right)})`);
      continue;
    }
    if (control.scrollWidth > control.clientWidth + 1 && control.type !== 'checkbox') {
      faults.push(`${name} cuts its text (${control.scrollWidth} > ${control.clientWidth})`);
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!hit || !(control.contains(hit) || (control.tagName === 'LABEL' && hit === control.control))) {
      faults.push(`${name} is covered at its middle by ${hit ? hit.className || hit.tagName : 'nothing'}`);
    }
  }
  for (const row of header.querySelectorAll('.header-row')) {
    const [first, second] = row.children;
    const a = first.getBoundingClientRect();
    const b = second.getBoundingClientRect();
    if (a.right > b.left) faults.push(`${first.className} (ends ${Math.round(a.right)}) overlaps ${second.className} (starts ${Math.round(b.left)})`);
    for (const group of [first, second]) {
      if (group.scrollWidth > group.clientWidth + 1) faults.push(`${group.className} is wider than its box`);
    }
  }
  return faults;
}

// The children of each element matching rowSelector (a grid or flex line of cells) lie inside
// it, left to right without overlapping, and so does every text inside them.
function overlappingChildren(rowSelector) {
  const faults = [];
  const SLACK = 0.5;
  for (const row of document.querySelectorAll(rowSelector)) {
    const outer = row.getBoundingClientRect();
    let previous = null;
    for (const child of row.children) {
      const box = child.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(child);
      const text = range.getBoundingClientRect();
      const right = Math.max(box.right, text.width > 0 ? text.right : box.right);
      const name = `${child.className} "${child.textContent.trim().slice(0, 30)}"`;
      if (box.left < outer.left - SLACK || right > outer.right + SLACK) faults.push(`${name} leaves its row`);
      if (previous && box.left < previous.right - SLACK) faults.push(`${name} overlaps ${previous.name}`);
      previous = { right, name };
    }
  }
  return faults;
}

module.exports = { textOutsideCells, brokenWords, headerFaults, overlappingChildren };
