// The window's one cine: which viewport plays and at what rate.
import type { StackViewport } from '@cornerstonejs/core';
import { defaultCineFps, playCine, stepCineFps, stopCine } from './cine';

interface Playing {
  viewport: StackViewport;
  fps: number;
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

/** Stops cine in `vp` when it plays there, else starts it when the stack has two images or more. */
export function toggleCineIn(vp: StackViewport | null, count: (key: string) => void): boolean {
  if (playing && playing.viewport === vp) {
    stopWindowCine();
    return true;
  }
  if (!vp || vp.getImageIds().length < 2) return false;
  stopWindowCine();
  count('use.cine');
  const fps = defaultCineFps(vp);
  playCine(vp, fps);
  playing = { viewport: vp, fps };
  changed();
  return true;
}

export function stepWindowCine(direction: 1 | -1): void {
  if (!playing) return;
  playing = { ...playing, fps: stepCineFps(playing.fps, direction) };
  playCine(playing.viewport, playing.fps);
  changed();
}
