// The page side of the desktop bridge, added to every web view before the
// page's own scripts. Commands travel through the web-process extension's
// call (or, without it, as same-origin POSTs to the app's own scheme); the
// back end's events and channel messages arrive through __CLV_IPC__._event
// and _channel with their payloads as JSON text.
(() => {
  'use strict';
  if (window.__CLV_IPC__) return;
  const label = window.__CLV_IPC_LABEL__;
  delete window.__CLV_IPC_LABEL__;
  // The view's key: the scheme answers only requests that carry it, so only
  // this bridge (never a frame inside the page) can call through it.
  const key = window.__CLV_IPC_KEY__;
  delete window.__CLV_IPC_KEY__;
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

  // The web-process extension's call, present only in main frames of the
  // app's origin: answers arrive as ArrayBuffers read straight from a
  // descriptor, or as JSON text. Taken off the window before any page script
  // runs; without it the URL scheme carries everything.
  const call = typeof window.__CLV_CALL__ === 'function' ? window.__CLV_CALL__ : null;
  delete window.__CLV_CALL__;
  // The extension's full garbage collection, for the moment the page let go
  // of a study; nothing to do without the extension.
  const collect = typeof window.__CLV_COLLECT__ === 'function' ? window.__CLV_COLLECT__ : () => {};
  delete window.__CLV_COLLECT__;

  function headerObject(given) {
    const out = {};
    new Headers(given || {}).forEach((value, name) => {
      out[name] = value;
    });
    return out;
  }

  function rawBytes(args) {
    if (args instanceof ArrayBuffer) return args;
    if (args instanceof Uint8Array) return args;
    return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  }

  async function invoke(cmd, args, options) {
    const given = options && options.headers;
    if (args instanceof FormData || args instanceof URLSearchParams || args instanceof ReadableStream) {
      throw 'IPC arguments are an object of named values or raw bytes';
    }
    if (args instanceof Blob) args = new Uint8Array(await args.arrayBuffer());
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (call) {
      const json = raw ? '' : JSON.stringify(args === undefined ? {} : args);
      const answer = await call(String(cmd), json, JSON.stringify(headerObject(given)), raw ? rawBytes(args) : null);
      return typeof answer === 'string' ? JSON.parse(answer) : answer;
    }
    const headers = new Headers(given || {});
    headers.set('X-Clv-Key', key);
    let body;
    if (raw) {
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
    collectGarbage: () => collect(),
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
