// Stand-in for the program's bridge object, injected into the page before its scripts run.
'use strict';

// Runs inside the page (serialised by Playwright), so it may use only what it is given.
function installStubBridge(config) {
  const answers = {};
  for (const [name, answer] of Object.entries(config.answers || {})) {
    answers[name] = Array.isArray(answer) ? answer.slice() : [answer];
  }
  const stub = {
    calls: [],
    subscriptions: [],
    handlers: {},
    pending: [],
    answers,
    // A queue per command; the last answer of a queue stays for later calls.
    script(name, ...queue) {
      stub.answers[name] = queue;
    },
    emit(name, payload) {
      const handlers = stub.handlers[name] || [];
      for (const handler of handlers) handler(payload);
      return handlers.length;
    },
    settle(name, outcome) {
      const index = stub.pending.findIndex((entry) => entry.name === name);
      if (index < 0) throw new Error(`no deferred call of ${name}`);
      const [entry] = stub.pending.splice(index, 1);
      if ('error' in outcome) entry.reject(outcome.error);
      else entry.resolve(outcome.value);
    },
  };

  function nextAnswer(name) {
    const queue = stub.answers[name];
    if (!queue || queue.length === 0) return { value: null };
    return queue.length > 1 ? queue.shift() : queue[0];
  }

  function clone(value) {
    return value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  window.__stub = stub;
  window.__bridge = {
    core: {
      invoke(name, args) {
        stub.calls.push({ name, args: args === undefined ? null : clone(args) });
        const answer = nextAnswer(name);
        if (answer.defer) {
          return new Promise((resolve, reject) => {
            stub.pending.push({ name, resolve: (v) => resolve(clone(v)), reject });
          });
        }
        if ('error' in answer) return Promise.reject(answer.error);
        return Promise.resolve(clone(answer.value));
      },
    },
    event: {
      listen(name, handler) {
        stub.subscriptions.push(name);
        (stub.handlers[name] = stub.handlers[name] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
}

module.exports = { installStubBridge };
