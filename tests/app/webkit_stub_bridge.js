// Stand-in for the monitor's bridge in the page probe: every command answers at once (start-up
// gets an empty list of alerts and news; __answer sets another answer), and events are sent by
// the probe through __emit.
(() => {
  'use strict';
  const answers = { get_version: '0.0.0', get_alerts: [], fetch_recent_alerts: [], fetch_recent_news: [] };
  const handlers = {};
  window.__bridge = {
    core: {
      invoke(name) {
        return Promise.resolve(Object.prototype.hasOwnProperty.call(answers, name) ? answers[name] : null);
      },
    },
    event: {
      listen(name, handler) {
        (handlers[name] = handlers[name] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
    __emit(name, payload) {
      for (const handler of handlers[name] || []) handler(payload);
    },
    __answer(name, value) {
      answers[name] = value;
    },
  };
})();
