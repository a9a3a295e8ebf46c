// Cine playback of a cell's stack along a fixed ladder of frame rates.
import { metaData, type StackViewport } from '@cornerstonejs/core';
import { utilities as toolUtils } from '@cornerstonejs/tools';

export const CINE_LADDER: readonly number[] = [2, 4, 6, 8, 10, 12, 15, 20, 24, 30, 40, 60];
const DEFAULT_FPS = 15;

/** The frame rate a file asks for, clamped to 1..60; 15 when it asks none. */
export function cineFpsOf(meta: { RecommendedDisplayFrameRate?: unknown; CineRate?: unknown; FrameTime?: unknown }): number {
  const num = (v: unknown) => {
    const n = Number(Array.isArray(v) ? v[0] : v);
    return Number.isFinite(n) ? n : NaN;
  };
  let fps = num(meta.RecommendedDisplayFrameRate);
  if (!(fps > 0)) fps = num(meta.CineRate);
  if (!(fps > 0)) {
    const ft = num(meta.FrameTime);
    fps = ft > 0 ? 1000 / ft : NaN;
  }
  return fps > 0 ? Math.round(Math.min(60, Math.max(1, fps))) : DEFAULT_FPS;
}

export function defaultCineFps(viewport: StackViewport): number {
  const id = viewport.getCurrentImageId();
  const meta = (id ? (metaData.get('naturalized', id.split('?')[0]) ?? metaData.get('naturalized', id)) : null) as Record<string, unknown> | null;
  return cineFpsOf(meta ?? {});
}

/** One step along the ladder from `fps` in `direction` (+1 faster, −1 slower). */
export function stepCineFps(fps: number, direction: 1 | -1): number {
  const L = CINE_LADDER;
  let at = L.findIndex((v) => v >= fps);
  if (at < 0) at = L.length - 1;
  else if (L[at] !== fps && direction > 0) at -= 1;
  const next = Math.min(L.length - 1, Math.max(0, at + direction));
  return L[next];
}

export function playCine(viewport: StackViewport, fps: number): void {
  toolUtils.cine.stopClip(viewport.element);
  toolUtils.cine.playClip(viewport.element, { framesPerSecond: fps, loop: true });
}

export function stopCine(viewport: StackViewport): void {
  try {
    toolUtils.cine.stopClip(viewport.element);
  } catch {
    // Nothing was playing.
  }
}
