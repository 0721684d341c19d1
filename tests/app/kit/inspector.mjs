// Evaluates script in the real window's page through WebKit's remote inspector, which the web
// process serves when the program runs with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT. Lets a
// whole-program test call the bridge and read the page the way the engine the user runs sees it.
// Needs node's WebSocket client (node 20: --experimental-websocket).

export class PageInspector {
  constructor(port) {
    this.port = port;
    this.socket = null;
    this.target = null;
    this.nextId = 1;
    this.pending = new Map();
  }

  // Connects to the page whose address starts with `pageUrl` once the inspector lists it, and
  // answers a first evaluation; retries (with a new socket) until `limitMs`. The socket is opened
  // only once that page is listed: WebKit 2.50's inspector server crashes the program when a
  // socket arrives before its connection to the page exists, and the blank page shown before
  // the app's own is another process whose socket goes quiet once the app's page replaces it.
  async connect(pageUrl, limitMs = 60000) {
    const until = Date.now() + limitMs;
    let last = '';
    for (;;) {
      try {
        const listing = await (await fetch(`http://127.0.0.1:${this.port}/`)).text();
        const rows = listing.split('<tr>').filter((row) => row.includes(`<div class="targeturl">${pageUrl}`));
        const socketPath = rows.length ? rows[0].match(/'(\/socket\/\d+\/\d+\/WebPage)'/) : null;
        if (!socketPath) throw new Error(`${pageUrl} is not listed yet`);
        await this.#open(socketPath[1]);
        await this.evaluate('document.readyState', 5000);
        return;
      } catch (error) {
        last = error.message;
        this.close();
        if (Date.now() > until) throw new Error(`inspector not reachable: ${last}`);
        await sleep(250);
      }
    }
  }

  #open(socketPath) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(`ws://127.0.0.1:${this.port}${socketPath}`);
      const timer = setTimeout(() => { socket.close(); reject(new Error('no page target')); }, 5000);
      socket.onerror = () => { clearTimeout(timer); reject(new Error('socket error')); };
      socket.onclose = () => {
        for (const { reject: fail } of this.pending.values()) fail(new Error('inspector closed'));
        this.pending.clear();
      };
      socket.onmessage = (event) => {
        const message = JSON.parse(event.data);
        // A navigation can move the page into a new web process, which is a new target: the
        // newest one (or the one a provisional target was committed to) is the page.
        if (message.method === 'Target.targetCreated') {
          if (message.params.targetInfo.isProvisional) return;
          this.target = message.params.targetInfo.targetId;
          this.socket = socket;
          clearTimeout(timer);
          resolve();
        } else if (message.method === 'Target.didCommitProvisionalTarget') {
          this.target = message.params.newTargetId;
        } else if (message.method === 'Target.dispatchMessageFromTarget') {
          const inner = JSON.parse(message.params.message);
          const waiter = this.pending.get(inner.id);
          if (!waiter) return;
          this.pending.delete(inner.id);
          if (inner.error) waiter.reject(new Error(inner.error.message));
          else waiter.resolve(inner.result);
        }
      };
    });
  }

  // The value of `expression` (awaited when it is a promise); throws with the page's error text.
  // WebKit's Runtime.evaluate does not wait for promises: the value is wrapped in one and
  // Runtime.awaitPromise gives its settled value.
  async evaluate(expression, limitMs = 20000) {
    const wrapped = await this.#send('Runtime.evaluate', { expression: `Promise.resolve((${expression}))` }, limitMs);
    if (wrapped.wasThrown) throw new Error(`page threw: ${describe(wrapped.result)}`);
    const settled = await this.#send('Runtime.awaitPromise',
      { promiseObjectId: wrapped.result.objectId, returnByValue: true }, limitMs);
    if (settled.wasThrown) throw new Error(`page threw: ${describe(settled.result)}`);
    return settled.result.value;
  }

  #send(method, params, limitMs) {
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      setTimeout(() => {
        if (this.pending.delete(id)) reject(new Error(`no answer to ${method} within ${limitMs} ms`));
      }, limitMs);
    });
    const inner = JSON.stringify({ id, method, params });
    this.socket.send(JSON.stringify({
      id, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message: inner },
    }));
    return answer;
  }

  // A bridge command from inside the page, as the page itself would call it.
  invoke(name, args = {}) {
    return this.evaluate(`window.__bridge.core.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
  }

  close() {
    if (this.socket) this.socket.close();
    this.socket = null;
    this.target = null;
  }
}

function describe(remote) {
  return JSON.stringify(remote.value ?? remote.description ?? remote);
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
