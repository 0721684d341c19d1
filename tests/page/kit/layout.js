// Layout checks run inside the page: text drawn outside its cell, values broken across lines,
// header controls cut, hidden or overlapping. Each returns a list of faults (empty when none).
'use strict';

// Every text node and element under the elements matching rootSelector must be drawn inside the
// nearest ancestor matching cellSelector, after the clipping of any ancestor in between that
// hides its overflow (a text cut at its cell's edge is inside). A text must also lie across
// inside its own box when that is not an inline box: a badge's text stays on its background.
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
  const pastOwnBox = (shown, element) => {
    const box = element.getBoundingClientRect();
    if (shown.right - shown.left <= 0 || shown.bottom - shown.top <= 0) return false;
    return shown.left < box.left - SLACK || shown.right > box.right + SLACK;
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
        const ownBox = element !== cell && getComputedStyle(element).display !== 'inline';
        for (const rect of range.getClientRects()) {
          const shown = visibleRect(rect, element, cell);
          if (outside(shown, cell)) {
            faults.push(`text "${node.data.trim().slice(0, 40)}" leaves its cell (${describe(cell)})`);
            break;
          }
          if (ownBox && pastOwnBox(shown, element)) {
            faults.push(`text "${node.data.trim().slice(0, 40)}" runs past its own box (${describe(element)})`);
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
// the elements matching rootSelector is drawn on more than one line. Free texts (the direct
// text of elements matching freeTextSelector, if given) may break a word only when it is wider
// than the line it sits on. Takes rootSelector or [rootSelector, freeTextSelector].
function brokenWords(selectors) {
  const [rootSelector, freeTextSelector] = Array.isArray(selectors) ? selectors : [selectors, null];
  const faults = [];
  const lineWidth = (element) => {
    let block = element;
    while (block.parentElement && getComputedStyle(block).display === 'inline') block = block.parentElement;
    const style = getComputedStyle(block);
    return block.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  };
  for (const root of document.querySelectorAll(rootSelector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.getClientRects().length) continue;
      const free = freeTextSelector !== null && node.parentElement.matches(freeTextSelector);
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0);
        const lines = new Set(rects.map((r) => Math.round(r.top)));
        if (lines.size <= 1) continue;
        const width = rects.reduce((sum, r) => sum + r.width, 0);
        if (!free) faults.push(`"${match[0]}" is drawn on ${lines.size} lines`);
        else if (width <= lineWidth(node.parentElement) + 1) faults.push(`"${match[0]}" is broken though it fits on a line`);
      }
    }
  }
  return faults;
}

// Every element under rootSelector that cuts its text (an ellipsis at its edge) names the whole
// text in a tooltip: its own title or that of an element around it.
function cutWithoutTooltip(rootSelector) {
  const faults = [];
  for (const root of document.querySelectorAll(rootSelector)) {
    for (const element of root.querySelectorAll('*')) {
      if (!element.getClientRects().length || element.scrollWidth <= element.clientWidth + 1) continue;
      const style = getComputedStyle(element);
      if (style.overflowX === 'visible' || style.textOverflow !== 'ellipsis') continue;
      const text = element.textContent.trim();
      const titled = element.closest('[title]');
      if (!titled || !root.contains(titled) || !titled.title.includes(text)) {
        faults.push(`"${text.slice(0, 40)}" is cut (${element.className}) and no tooltip names it whole`);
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
// it, left to right without overlapping, and every text inside a child lies inside the child's
// own box (a badge's text on its background) unless the child cuts it there.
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
      const clips = getComputedStyle(child).overflowX !== 'visible';
      const name = `${child.className} "${child.textContent.trim().slice(0, 30)}"`;
      let right = box.right;
      if (text.width > 0 && !clips) {
        if (text.left < box.left - SLACK || text.right > box.right + SLACK) faults.push(`${name}: its text runs past its own box`);
        right = Math.max(box.right, text.right);
      }
      if (box.left < outer.left - SLACK || right > outer.right + SLACK) faults.push(`${name} leaves its row`);
      if (previous && box.left < previous.right - SLACK) faults.push(`${name} overlaps ${previous.name}`);
      previous = { right, name };
    }
  }
  return faults;
}

// Every control of each pane header (title, toggles, badge) lies whole inside its pane and the
// window, shows its whole text, is what a click at its middle reaches, and stays clear of the
// control before it.
function paneHeaderFaults() {
  const faults = [];
  const SLACK = 0.5;
  for (const header of document.querySelectorAll('.pane-header')) {
    const pane = header.closest('.pane').getBoundingClientRect();
    let previous = null;
    for (const control of header.querySelectorAll('.pane-title, label, .status')) {
      const box = control.getBoundingClientRect();
      const name = `${control.id || control.textContent.trim().slice(0, 20)} (${header.closest('.pane').className})`;
      if (box.left < pane.left - SLACK || box.right > pane.right + SLACK || box.left < 0 || box.right > window.innerWidth) {
        faults.push(`${name} lies outside its pane or the window (${Math.round(box.left)}..${Math.round(box.right)}`
          + ` in ${Math.round(pane.left)}..${Math.round(pane.right)})`);
        continue;
      }
      if (control.scrollWidth > control.clientWidth + 1) faults.push(`${name} cuts its text`);
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!hit || !(control.contains(hit) || (control.tagName === 'LABEL' && hit === control.control))) {
        faults.push(`${name} is covered at its middle by ${hit ? hit.className || hit.tagName : 'nothing'}`);
      }
      if (previous && box.left < previous.right - SLACK) faults.push(`${name} overlaps ${previous.name}`);
      previous = { right: box.right, name };
    }
  }
  return faults;
}

// The width of each pane header's one line (its padding, its two groups and the gap between
// them), pattern pane first: the narrowest each pane may be.
function paneHeaderWidths() {
  return ['.pattern-pane', '.news-pane'].map((pane) => {
    const header = document.querySelector(`${pane} .pane-header`);
    const style = getComputedStyle(header);
    return Math.round([...header.children].reduce((sum, child) => sum + child.getBoundingClientRect().width,
      parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + parseFloat(style.columnGap)));
  });
}

// The alert table's free texts: a word wider than its column may break there, nowhere else.
const TABLE_FREE_TEXT = 'td.details, .reversal-signals, td.news-headline-cell';

module.exports = {
  TABLE_FREE_TEXT, textOutsideCells, brokenWords, cutWithoutTooltip, headerFaults, overlappingChildren, paneHeaderFaults,
  paneHeaderWidths,
};
