// The page's only door to the desktop shell. Everything that calls a command,
// a plugin or a window event goes through here, so the rest of the page runs
// unchanged in a plain browser (where the shell's bridge is absent).
import type { ClvChannel, ClvIpc } from '../types/ipc';

function ipc(): ClvIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__CLV_IPC__;
}

/** True inside the application's web view, false in a plain browser. */
export const inDesktopShell: boolean = ipc() !== undefined;

/** The label of this window ("main", "second", "p1", ...); "main" in a browser. */
export const currentWindowLabel: string = ipc()?.label ?? 'main';

const NO_SHELL = 'ใช้ได้เฉพาะในโปรแกรม';

/** The user-facing text of a failure: a text as it is, an error's message, or anything else made text. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Frees what the page no longer reaches now, rather than when the engine next collects; nothing in a browser. */
export function collectGarbage(): void {
  ipc()?.collectGarbage?.();
}

/**
 * Calls a back-end command with named arguments. Resolves with the JSON answer,
 * or an ArrayBuffer for commands that answer bytes; rejects with the command's
 * failure text unchanged.
 */
export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = ipc();
  if (!b) return Promise.reject(NO_SHELL);
  return b.invoke(name, args) as Promise<T>;
}

/** Calls a command with a raw body; its named arguments travel as request headers. */
export function invokeWithBody<T = unknown>(
  name: string,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string> = {},
): Promise<T> {
  const b = ipc();
  if (!b) return Promise.reject(NO_SHELL);
  return b.invoke(name, body, { headers }) as Promise<T>;
}

/**
 * The shell's page-side channel: create it, set `onmessage`, pass it as a command
 * argument; messages arrive in the order the back end sent them. In a browser it
 * is an inert object that never receives anything.
 */
export class CommandChannel<M = unknown> {
  private readonly inner: ClvChannel | null;
  private handler: ((message: M) => void) | null = null;

  constructor() {
    const b = ipc();
    this.inner = b ? new b.Channel() : null;
    if (this.inner) this.inner.onmessage = (m) => this.handler?.(m as M);
  }

  set onmessage(fn: ((message: M) => void) | null) {
    this.handler = fn;
  }

  get onmessage(): ((message: M) => void) | null {
    return this.handler;
  }

  /** The shell's channel serialises itself as a marker when it is a command argument. */
  toJSON(): unknown {
    const inner = this.inner as unknown as { toJSON?: () => unknown } | null;
    if (inner && typeof inner.toJSON === 'function') return inner.toJSON();
    return inner;
  }
}

/** Listens to a back-end or window event; returns the function that stops listening. */
export function listenEvent<P = unknown>(event: string, handler: (payload: P) => void): () => void {
  const b = ipc();
  if (!b) return () => {};
  return b.listen(event, (p) => handler(p as P));
}

/** Sends an event to every window. Does nothing in a browser. */
export async function emitEvent(event: string, payload: unknown): Promise<void> {
  const b = ipc();
  if (b) await b.emit(event, payload);
}

/** Sends an event to one window. Does nothing in a browser. */
export async function emitEventTo(label: string, event: string, payload: unknown): Promise<void> {
  const b = ipc();
  if (b) await b.emitTo(label, event, payload);
}

// ---- plugins -------------------------------------------------------------

/** Reads a whole file through the file plugin. */
export async function readFileBytes(path: string): Promise<ArrayBuffer> {
  const r = await invokeCommand<unknown>('plugin:fs|read_file', { path });
  if (r instanceof ArrayBuffer) return r;
  if (ArrayBuffer.isView(r)) return r.buffer.slice(r.byteOffset, r.byteOffset + r.byteLength) as ArrayBuffer;
  if (Array.isArray(r)) return new Uint8Array(r as number[]).buffer;
  throw new Error('อ่านไฟล์ไม่ได้: ' + path);
}

/** Writes a whole file through the file plugin. */
export async function writeFileBytes(path: string, bytes: Uint8Array | ArrayBuffer): Promise<void> {
  await invokeWithBody('plugin:fs|write_file', bytes, { path: encodeURIComponent(path) });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}

/** The native open dialog: the chosen paths, or an empty list when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string[]> {
  const r = await invokeCommand<string | string[] | null>('plugin:dialog|open', { ...options });
  if (r == null) return [];
  return Array.isArray(r) ? r : [r];
}

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

/** The native save dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const r = await invokeCommand<string | null>('plugin:dialog|save', { ...options });
  return r ?? null;
}

/** Puts text on the clipboard (the shell's clipboard, or the browser's). */
export async function writeClipboardText(text: string): Promise<void> {
  if (ipc()) {
    await invokeCommand('plugin:clipboard-manager|write_text', { text });
    return;
  }
  await navigator.clipboard.writeText(text);
}

/** Puts a PNG picture on the clipboard. */
export async function writeClipboardImage(png: Uint8Array): Promise<void> {
  if (ipc()) {
    await invokeWithBody('plugin:clipboard-manager|write_image', png);
    return;
  }
  const blob = new Blob([png as BlobPart], { type: 'image/png' });
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
}

export interface DragDropPayload {
  /** enter and over while files are dragged over the window, leave when they go, drop when let go. */
  type: 'enter' | 'over' | 'leave' | 'drop';
  /** The local paths of the drag (enter, drop), already readable once dropped. */
  paths: string[];
  position: { x: number; y: number };
}

/** Files dragged onto the window from other programs (shell only). */
export function onDragDrop(handler: (payload: DragDropPayload) => void): () => void {
  return listenEvent<DragDropPayload>('drag-drop', handler);
}

/**
 * Asks a yes/no question. The shell's window.confirm answers with a promise
 * (a native dialog); a browser's answers at once.
 */
export async function confirmDialog(message: string): Promise<boolean> {
  const r = window.confirm(message) as unknown;
  return r instanceof Promise ? Boolean(await r) : Boolean(r);
}

/** Paths and links the operating system asked this program to open, emptied by the call. */
export async function takeOpened(): Promise<string[]> {
  if (!ipc()) return [];
  const r = await invokeCommand<string[] | null>('take_opened');
  return Array.isArray(r) ? r : [];
}
