// The viewer's settings, one JSON object under clv.prefs in the local storage
// that every window shares. Loaded field by field: a bad stored value falls back
// to its default and never breaks the page.
import { useSyncExternalStore } from 'react';

export type LeftTool = 'scroll' | 'cursor' | 'wl' | 'pan' | 'zoom';
export type DragTool = 'wl' | 'zoom' | 'pan';
export type SideAction = 'zoom' | 'length' | 'wl' | 'pan' | 'scroll' | 'none';

export interface PacsNode {
  aet: string;
  host: string;
  port: number;
  retrieve: 'get' | 'move';
}

export interface PacsPrefs {
  source: 'gateway' | 'dicom';
  gateway: string;
  node: PacsNode;
  ownAet: string;
  ownPort: number;
  receive: boolean;
}

export interface Prefs {
  left: LeftTool;
  right: DragTool;
  middle: DragTool;
  back: SideAction;
  forward: SideAction;
  keys: Record<string, string>;
  pacs: PacsPrefs;
  autoUpdate: boolean;
}

export const PREFS_KEY = 'clv.prefs';

const LEFT: readonly LeftTool[] = ['scroll', 'cursor', 'wl', 'pan', 'zoom'];
const DRAG: readonly DragTool[] = ['wl', 'zoom', 'pan'];
const SIDE: readonly SideAction[] = ['zoom', 'length', 'wl', 'pan', 'scroll', 'none'];

export const MOUSE_DEFAULTS = {
  left: 'scroll' as LeftTool,
  right: 'zoom' as DragTool,
  middle: 'wl' as DragTool,
  back: 'pan' as SideAction,
  forward: 'length' as SideAction,
};

export function defaultPrefs(): Prefs {
  return {
    ...MOUSE_DEFAULTS,
    keys: {},
    pacs: {
      source: 'gateway',
      gateway: '',
      node: { aet: '', host: '', port: 104, retrieve: 'get' },
      ownAet: 'CALVORA',
      ownPort: 11112,
      receive: false,
    },
    autoUpdate: true,
  };
}

/** 1 to 16 printable ASCII characters without backslash, not spaces only. */
export function isAeTitle(v: unknown): v is string {
  return typeof v === 'string' && /^[\x20-\x5b\x5d-\x7e]{1,16}$/.test(v) && v.trim() !== '';
}

/** 1 to 253 letters, digits, ".", ":" or "-". */
export function isHostText(v: unknown): v is string {
  return typeof v === 'string' && /^[A-Za-z0-9.:-]{1,253}$/.test(v);
}

/** An integer 1 to 65535 (a number, not a text). */
export function isPort(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 65535;
}

function pick<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}

function asObject(v: unknown): Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

/** Builds a valid Prefs from whatever was stored. */
export function parsePrefs(text: string | null | undefined): Prefs {
  let raw: unknown;
  try {
    raw = JSON.parse(text ?? '{}');
  } catch {
    return defaultPrefs();
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return defaultPrefs();
  const o = raw as Record<string, unknown>;
  const d = defaultPrefs();
  const keys: Record<string, string> = {};
  for (const [tool, letter] of Object.entries(asObject(o.keys))) {
    if (typeof letter === 'string' && /^[a-z]?$/.test(letter)) keys[tool] = letter;
  }
  const p = asObject(o.pacs);
  const n = asObject(p.node);
  const emptyOr = (v: unknown, ok: (v: unknown) => boolean) => (v === '' || ok(v) ? (v as string) : '');
  return {
    left: pick(o.left, LEFT, d.left),
    right: pick(o.right, DRAG, d.right),
    middle: pick(o.middle, DRAG, d.middle),
    back: pick(o.back, SIDE, d.back),
    forward: pick(o.forward, SIDE, d.forward),
    keys,
    pacs: {
      source: p.source === 'dicom' ? 'dicom' : 'gateway',
      gateway: emptyOr(p.gateway, isHostText),
      node: {
        aet: emptyOr(n.aet, isAeTitle),
        host: emptyOr(n.host, isHostText),
        port: isPort(n.port) ? n.port : 104,
        retrieve: n.retrieve === 'move' ? 'move' : 'get',
      },
      ownAet: isAeTitle(p.ownAet) ? p.ownAet : 'CALVORA',
      ownPort: isPort(p.ownPort) ? p.ownPort : 11112,
      receive: p.receive === true,
    },
    autoUpdate: o.autoUpdate !== false,
  };
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadPrefs(): Prefs {
  try {
    return parsePrefs(storage()?.getItem(PREFS_KEY) ?? null);
  } catch {
    return defaultPrefs();
  }
}

let current: Prefs = loadPrefs();
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch {
      // A listener's failure is its own; the others still hear of the change.
    }
  }
}

export function getPrefs(): Prefs {
  return current;
}

/** Shallow merge over the current value; written whole, then every listener is called. */
export function setPrefs(partial: Partial<Prefs>): void {
  current = { ...current, ...partial };
  try {
    storage()?.setItem(PREFS_KEY, JSON.stringify(current));
  } catch {
    // Storage full or unavailable: the change holds in this window.
  }
  notify();
}

export function resetPrefs(section: string): void {
  if (section === 'keys') setPrefs({ keys: {} });
  else setPrefs({ ...MOUSE_DEFAULTS });
}

export function subscribePrefs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePrefs(): Prefs {
  return useSyncExternalStore(subscribePrefs, getPrefs, getPrefs);
}

/** The tool the left button falls back to (Esc, start, reset). */
export function defaultLeftTool(): LeftTool {
  return current.left;
}

/** The store object that the PACS and update screens read. */
export const PrefsStore = {
  get: getPrefs,
  set: setPrefs,
  reset: resetPrefs,
  subscribe: subscribePrefs,
  use: usePrefs,
};

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.key !== PREFS_KEY && e.key !== null) return;
    current = loadPrefs();
    notify();
  });
}
