// The window's one cine: which cell plays which series, in which viewport and
// at what rate. Components read it through `subscribeCine`/`cinePlaying`.
import type { StackViewport } from '@cornerstonejs/core';
import { defaultCineFps, playCine, stepCineFps, stopCine } from './cine';

export interface Playing {
  viewport: StackViewport;
  fps: number;
  cell: number;
  seriesKey: string;
}

let playing: Playing | null = null;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

export function cinePlaying(): Playing | null {
  return playing;
}

export function subscribeCine(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/** The movie rate of a viewport: its cine rate while it plays, else the file's default. */
export function cineFpsFor(vp: StackViewport): number {
  return playing?.viewport === vp ? playing.fps : defaultCineFps(vp);
}

export function stopWindowCine(): void {
  if (!playing) return;
  stopCine(playing.viewport);
  playing = null;
  changed();
}

/** Plays the cell's stack at the file's default rate; any other cine of the window stops first. */
export function startWindowCine(viewport: StackViewport, cell: number, seriesKey: string): void {
  stopWindowCine();
  const fps = defaultCineFps(viewport);
  playCine(viewport, fps);
  playing = { viewport, fps, cell, seriesKey };
  changed();
}

export function stepWindowCine(direction: 1 | -1): void {
  if (!playing) return;
  playing = { ...playing, fps: stepCineFps(playing.fps, direction) };
  playCine(playing.viewport, playing.fps);
  changed();
}
