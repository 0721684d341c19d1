// The page's bridge to the back end, injected before any page script runs.
// invoke(name, args) resolves with the command's JSON result or rejects with its error text;
// listen(name, handler) subscribes to a back-end event (earlier events are not replayed).
(() => {
  'use strict';
  if (window.__bridge || !window.webkit || !window.webkit.messageHandlers) return;
  const channel = window.webkit.messageHandlers.tickwatch;
  if (!channel) return;

  const listeners = new Map();  // event name -> Set of handlers

  function invoke(name, args) {
    // Arguments travel as JSON text; a binary payload is flagged so that the back end can
    // refuse it by name.
    let message;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        message = { cmd: String(name), bytes: true };
      } else {
        message = { cmd: String(name), args: JSON.stringify(args === undefined ? {} : args) };
      }
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const bridge = { core: { invoke }, event: { listen } };
  Object.defineProperty(bridge, '__emit', { value: emit, enumerable: false });
  Object.freeze(bridge.core);
  Object.freeze(bridge.event);
  Object.defineProperty(window, '__bridge', { value: Object.freeze(bridge), enumerable: false });
})();
