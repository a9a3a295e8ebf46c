// The window's display switches: overlay text, measurements, overlay planes.
import { useSyncExternalStore } from 'react';

export interface Display {
  text: boolean;
  measurements: boolean;
  overlays: boolean;
}

let display: Display = { text: true, measurements: true, overlays: true };
const listeners = new Set<() => void>();
let broadcast: ((d: Display) => void) | null = null;

export function getDisplay(): Display {
  return display;
}

export function setDisplayBroadcast(fn: ((d: Display) => void) | null): void {
  broadcast = fn;
}

export function setDisplay(partial: Partial<Display>, fromOtherWindow = false): void {
  const next = { ...display, ...partial };
  if (next.text === display.text && next.measurements === display.measurements && next.overlays === display.overlays) return;
  display = next;
  for (const l of listeners) l();
  if (!fromOtherWindow) broadcast?.(next);
}

/** Adds a listener told after every change of the switches; answers its remover. */
export function subscribeDisplay(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useDisplay(): Display {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => display,
  );
}
