// In-page side of the WebKit frame benchmark: the program (page_frames) delivers each live alert
// as its own script evaluation at its due time, as the monitor's bridge does; this records the
// animation-frame gaps meanwhile, how late each alert reached the page script and how late the
// frame that drew it was.
(() => {
  'use strict';
  const live = window.__benchLiveAlerts;
  const frames = [];
  const lags = [];
  const received = [];
  const layouts = [];
  const scripts = [];
  // Due times of alerts the page holds but has not rendered yet, and of those its last render
  // flush put in the table: these are drawn by the end of that frame, so the next frame's start
  // is when they are on screen.
  let unrendered = [];
  let rendered = [];
  const drawnLags = [];
  let recording = false;

  // The page's own animation-frame callbacks (its render flush) are timed.
  const nativeRequestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => nativeRequestFrame((time) => {
    const start = performance.now();
    try {
      callback(time);
    } finally {
      if (recording) scripts.push(performance.now() - start);
      for (const due of unrendered) rendered.push({ due, frame: time });
      unrendered = [];
    }
  });

  // Style and layout of the page after each change of the table body, timed by forcing them at
  // once (the frame would run them anyway before painting). A hit test brings the whole
  // document's layout up to date, also inside contained subtrees.
  const observer = new MutationObserver(() => {
    if (!recording) return;
    const start = performance.now();
    document.elementFromPoint(0, 0);
    layouts.push(performance.now() - start);
  });

  // Alerts rendered in an earlier frame than the one starting at time are on screen.
  function countDrawn(time) {
    const drawnAt = performance.timeOrigin + time;
    const waiting = [];
    for (const entry of rendered) {
      if (entry.frame < time) drawnLags.push(drawnAt - entry.due);
      else waiting.push(entry);
    }
    rendered = waiting;
  }

  function frame(time) {
    countDrawn(time);
    if (!recording) return;
    frames.push(time);
    nativeRequestFrame(frame);
  }

  // The last alerts' frames, at most a few seconds' worth.
  function allDrawn() {
    return new Promise((resolve) => {
      const giveUp = performance.now() + 5000;
      const check = () => {
        if ((unrendered.length === 0 && rendered.length === 0) || performance.now() > giveUp) resolve();
        else {
          nativeRequestFrame((time) => {
            countDrawn(time);
            setTimeout(check, 0);
          });
        }
      };
      check();
    });
  }

  function percentile(sorted, fraction) {
    if (sorted.length === 0) return 0;
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
  }

  function round(value) {
    return Math.round(value * 10) / 10;
  }

  window.__bench = {
    // Start-up has ended once the start tip shows; it is dismissed as a user would, and Group
    // ticked then, so its full render has settled before the alerts come.
    ready() {
      const tip = document.getElementById('startup-tip');
      if (!tip || tip.style.display !== 'flex') return false;
      tip.click();
      if (window.__benchGrouped) document.getElementById('group-alerts').click();
      return true;
    },
    start() {
      observer.observe(document.getElementById('alert-tbody'), { childList: true });
      recording = true;
      nativeRequestFrame(frame);
    },
    // Alert number index, due at dueMs (wall clock, milliseconds since 1970).
    deliver(index, dueMs) {
      const now = Date.now();
      lags.push(now - dueMs);
      received.push(now);
      unrendered.push(dueMs);
      const alert = { ...live[index % live.length], timestamp: new Date(now).toISOString() };
      window.__bridge.__emit('new-alert', alert);
    },
    // Figures as one JSON text: frame gaps, and the alerts' lateness and delivery time; given
    // once the last alerts are drawn.
    async stop() {
      recording = false;
      const drawnAtStop = drawnLags.length;
      await allDrawn();
      const gaps = [];
      for (let i = 1; i < frames.length; i += 1) gaps.push(frames[i] - frames[i - 1]);
      const sorted = gaps.slice().sort((a, b) => a - b);
      const lateness = lags.slice().sort((a, b) => a - b);
      const layout = layouts.slice().sort((a, b) => a - b);
      const drawn = drawnLags.slice().sort((a, b) => a - b);
      const script = scripts.slice().sort((a, b) => a - b);
      return JSON.stringify({
        frames: gaps.length,
        median: round(percentile(sorted, 0.5)),
        p99: round(percentile(sorted, 0.99)),
        max: round(sorted[sorted.length - 1] || 0),
        over50: gaps.filter((gap) => gap > 50).length,
        over100: gaps.filter((gap) => gap > 100).length,
        alerts: lags.length,
        lagMedian: round(percentile(lateness, 0.5)),
        lagMax: round(lateness[lateness.length - 1] || 0),
        drawn: drawn.length,
        drawnAfterStop: drawn.length - drawnAtStop,
        drawnMedian: round(percentile(drawn, 0.5)),
        drawnP99: round(percentile(drawn, 0.99)),
        drawnMax: round(drawn[drawn.length - 1] || 0),
        deliverySeconds: received.length > 1 ? round((received[received.length - 1] - received[0]) / 1000) : 0,
        flushMedian: round(percentile(script, 0.5)),
        flushMax: round(script[script.length - 1] || 0),
        layoutMedian: round(percentile(layout, 0.5)),
        layoutMax: round(layout[layout.length - 1] || 0),
        rows: document.getElementById('alert-tbody').rows.length,
        probe: window.__benchProbe,
        viewport: `${window.innerWidth}x${window.innerHeight}`,
      });
    },
  };
})();
