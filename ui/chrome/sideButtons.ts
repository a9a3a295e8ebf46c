// Turns the desktop shell's side-button events (mouse back/forward, the
// Ctrl-bracket and Alt-arrow keys, horizontal swipes) into mouse events for the
// cells, and keeps the last side event for the settings' mouse tab.
import { useSyncExternalStore } from 'react';
import { inDesktopShell, listenEvent } from './bridge';

export interface SideEvent {
  kind: 'button' | 'swipe';
  button: number | null;
  key?: boolean;
  tap?: boolean;
}

export interface SideButtonEvent {
  phase: 'down' | 'up' | 'move' | 'swipe';
  button?: number;
  x?: number;
  y?: number;
  key?: boolean;
}

let last: SideEvent | null = null;
const listeners = new Set<() => void>();
let swipeHandler: ((button: number) => void) | null = null;
let installed = false;
let downAt = 0;
const synthetic = new WeakSet<Event>();

function publish(e: SideEvent): void {
  last = e;
  for (const l of listeners) l();
}

export function lastSideEvent(): SideEvent | null {
  return last;
}

export function useLastSideEvent(): SideEvent | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => last,
  );
}

export function onSwipeButton(handler: ((button: number) => void) | null): void {
  swipeHandler = handler;
}

/**
 * The DOM `buttons` bit of a DOM button number: primary 1, secondary 2,
 * auxiliary 4, back 8, forward 16. Buttons past forward have no bit.
 */
export function buttonsBit(button: number): number {
  switch (button) {
    case 0:
      return 1;
    case 1:
      return 4;
    case 2:
      return 2;
    case 3:
      return 8;
    case 4:
      return 16;
    default:
      return 0;
  }
}

function flag(e: SideButtonEvent): void {
  // Stable marks for the desktop suite: the last shell event and how many came.
  const d = document.documentElement.dataset;
  d.clvSideButton = `${e.phase} ${e.button ?? 0}${e.key ? ' key' : ''}`;
  d.clvSideButtons = String(Number(d.clvSideButtons ?? '0') + 1);
}

export function handleSideButton(e: SideButtonEvent, now = performance.now()): void {
  if (!e || typeof e !== 'object') return;
  flag(e);
  const button = typeof e.button === 'number' && Number.isInteger(e.button) ? e.button : 0;
  if (e.phase === 'swipe') {
    publish({ kind: 'swipe', button: button || null });
    if ((button === 3 || button === 4) && swipeHandler) swipeHandler(button);
    return;
  }
  if (e.phase === 'down') {
    downAt = now;
    publish({ kind: 'button', button, key: e.key === true });
  } else if (e.phase === 'up') {
    if (e.key === true && now - downAt < 120) publish({ kind: 'button', button, key: true, tap: true });
  } else if (e.phase !== 'move') {
    return;
  }
  const x = Number.isFinite(e.x) ? (e.x as number) : 0;
  const y = Number.isFinite(e.y) ? (e.y as number) : 0;
  const type = e.phase === 'down' ? 'mousedown' : e.phase === 'move' ? 'mousemove' : 'mouseup';
  const ev = new MouseEvent(type, {
    button,
    buttons: e.phase === 'up' ? 0 : buttonsBit(button),
    clientX: x,
    clientY: y,
    bubbles: true,
    cancelable: true,
  });
  synthetic.add(ev);
  if (e.phase === 'down') (document.elementFromPoint(x, y) ?? document.body).dispatchEvent(ev);
  else window.dispatchEvent(ev);
}

export function isSyntheticSideEvent(e: Event): boolean {
  return synthetic.has(e);
}

export function installSideButtons(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener(
    'mousedown',
    (e) => {
      if (e.button >= 3 && !synthetic.has(e)) publish({ kind: 'button', button: e.button });
    },
    true,
  );
  if (inDesktopShell) listenEvent<SideButtonEvent>('clv-side-button', (p) => handleSideButton(p));
}
