// The link between the pages of one window set: every message travels as the
// `clv-link` event to all windows (a broadcast channel in a plain browser) and
// each page takes only what is meant for it.
import { currentWindowLabel, emitEvent, inDesktopShell, listenEvent } from '../chrome/bridge';

export interface WindowMessage {
  type: string;
  [field: string]: unknown;
}

export interface LinkMessage {
  from: string;
  pair: number;
  message: WindowMessage;
}

/** Made once per page load. */
export const pageId = `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;

/** The window-set number of a label: "p{n}" and "p{n}-second" give n, "main" and "second" 0. */
export function pairOfLabel(label: string): number {
  const m = /^p(\d+)(-second)?$/.exec(label);
  return m ? Number(m[1]) : 0;
}

function browserPair(): number {
  try {
    const v = new URLSearchParams(location.search).get('pair');
    const n = v === null ? 0 : Number(v);
    return Number.isInteger(n) && n >= 0 ? n : 0;
  } catch {
    return 0;
  }
}

export const pairNumber: number = inDesktopShell ? pairOfLabel(currentWindowLabel) : browserPair();

/** Types that reach every window of the application, not only the same set. */
const ALL_WINDOWS = new Set(['hidden', 'hidden?', 'measured', 'feedback?', 'feedback!']);

export const KNOWN_TYPES = new Set([
  'hello', 'state', 'pacs', 'open-pacs', 'open-paths', 'patient-choice', 'close-all', 'close-study',
  'show-patient', 'received', 'hidden', 'hidden?', 'feedback?', 'feedback!', 'view', 'drag-over',
  'drop-series', 'drop-pacs', 'tool', 'sync', 'cursor', 'scroll', 'camera', 'voi', 'measured',
  'patients', 'shown', 'bye',
]);

/** The delivery rule every receiver applies. */
export function takesMessage(env: unknown, ownId: string, ownPair: number): env is LinkMessage {
  if (!env || typeof env !== 'object') return false;
  const e = env as Partial<LinkMessage>;
  if (e.from === ownId || !e.message || typeof e.message !== 'object') return false;
  const type = e.message.type;
  if (typeof type !== 'string' || !KNOWN_TYPES.has(type)) return false;
  return e.pair === ownPair || ALL_WINDOWS.has(type);
}

/** How envelopes leave and reach this page. */
export interface LinkTransport {
  post(env: LinkMessage): void;
  subscribe(handler: (env: unknown) => void): () => void;
}

function desktopTransport(): LinkTransport {
  return {
    post: (env) => void emitEvent('clv-link', env).catch(() => {}),
    subscribe: (handler) => listenEvent('clv-link', handler),
  };
}

function browserTransport(): LinkTransport {
  let channel: BroadcastChannel | null = null;
  const open = () => (channel ??= typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel('clv-link'));
  return {
    post: (env) => open()?.postMessage(env),
    subscribe: (handler) => {
      const c = typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel('clv-link');
      if (!c) return () => {};
      c.onmessage = (e) => handler(e.data);
      return () => c.close();
    },
  };
}

let transport: LinkTransport | null = null;

function currentTransport(): LinkTransport {
  return (transport ??= inDesktopShell ? desktopTransport() : browserTransport());
}

/** Tests put a simulated bus in place of the event system. */
export function setLinkTransport(t: LinkTransport | null): void {
  transport = t;
}

export function sendLinkMessage(message: WindowMessage, from = pageId, pair = pairNumber): void {
  try {
    currentTransport().post({ from, pair, message });
  } catch {
    // Fire and forget: a missing partner only means no follower.
  }
}

export interface LinkListener {
  ready: Promise<void>;
  stop(): void;
}

export function listenLinkMessages(
  handler: (message: WindowMessage, env: LinkMessage) => void,
  ownId = pageId,
  ownPair = pairNumber,
): LinkListener {
  const stop = currentTransport().subscribe((env) => {
    if (takesMessage(env, ownId, ownPair)) handler(env.message, env);
  });
  return { ready: Promise.resolve(), stop };
}

/**
 * The `state` answer to this window's `hello` is taken once, and only within
 * 3 s of the hello.
 */
export class HelloGate {
  private helloAt = -Infinity;
  private taken = false;
  constructor(private readonly now: () => number = () => Date.now()) {}
  sentHello(): void {
    this.helloAt = this.now();
    this.taken = false;
  }
  takeState(): boolean {
    if (this.taken || this.now() - this.helloAt > 3000) return false;
    this.taken = true;
    return true;
  }
}
