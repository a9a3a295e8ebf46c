// What the main component handed to MPR (the series and its VOI range), and
// the shown view's controller through which the window's commands reach the
// planes while MPR is shown. Small module stores with listeners.
import { useSyncExternalStore } from 'react';
import type { SeriesGroup } from '../viewer/records';

export type VoiRange = { lower: number; upper: number } | null;

export interface MprSession {
  series: SeriesGroup;
  voi: VoiRange;
}

let session: MprSession | null = null;
const listeners = new Set<() => void>();

export function startSession(series: SeriesGroup, voi: VoiRange): void {
  session = { series, voi };
  for (const l of listeners) l();
}

export function endSession(): void {
  session = null;
  for (const l of listeners) l();
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useMprSession(): MprSession | null {
  return useSyncExternalStore(subscribe, () => session);
}

/** What the window's commands do to the planes. */
export interface MprController {
  applyWindow(ww: number, wl: number): void;
  /** The axial plane's window, for the W/L dialog. */
  window(): { ww: number; wl: number } | null;
  deleteMeasurements(): { removed: number; left: number };
  cancelDrawing(): void;
}

let controller: MprController | null = null;

export function setMprController(c: MprController | null): void {
  controller = c;
}

export function mprController(): MprController | null {
  return controller;
}
