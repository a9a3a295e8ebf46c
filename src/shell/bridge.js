// The page side of the desktop bridge, added to every web view before the
// page's own scripts. Commands travel as same-origin POSTs to the app's own
// scheme; the back end's events and channel messages arrive through
// __CLV_IPC__._event and _channel with their payloads as JSON text.
(() => {
  'use strict';
  if (window.__CLV_IPC__) return;
  const label = window.__CLV_IPC_LABEL__;
  delete window.__CLV_IPC_LABEL__;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return `__CLV_CHANNEL__:${this.id}`;
    }
  }

  async function invoke(cmd, args, options) {
    const headers = new Headers((options && options.headers) || {});
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      headers.set('Content-Type', 'application/octet-stream');
      body = args;
    } else {
      headers.set('Content-Type', 'application/json');
      body = JSON.stringify(args === undefined ? {} : args);
    }
    const res = await fetch('/__clv_ipc__/' + encodeURIComponent(cmd), { method: 'POST', headers, body });
    const type = res.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) {
      if (res.ok) return res.arrayBuffer();
      throw new Error(await res.text());
    }
    const value = JSON.parse(await res.text());
    if (!res.ok) throw value;
    return value;
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => set.delete(entry);
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const entry of [...set]) {
      try {
        entry.handler(payload);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  function deliverChannel(id, messageText) {
    const channel = channels.get(id);
    if (channel) channel.onmessage(JSON.parse(messageText));
  }

  const bridge = Object.freeze({
    label,
    invoke,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    Channel,
    _event: deliver,
    _channel: deliverChannel,
  });
  Object.defineProperty(window, '__CLV_IPC__', { value: bridge, writable: false, configurable: false });

  // alert returns at once and confirm answers a promise; both are shown by
  // the web view's own native dialogs.
  const nativeAlert = window.alert.bind(window);
  const nativeConfirm = window.confirm.bind(window);
  window.alert = (message) => {
    const text = String(message);
    setTimeout(() => nativeAlert(text), 0);
  };
  window.confirm = (message) => {
    const text = String(message);
    return new Promise((resolve) => setTimeout(() => resolve(nativeConfirm(text)), 0));
  };
})();
