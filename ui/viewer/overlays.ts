// Overlay planes burnt into loaded images, recording only the covered pixels
// so that showing and hiding costs time in proportion to the overlay.
import type { OverlayPlane } from './header';
import { baseId } from './text';

export interface OverlayState {
  at: Uint32Array;
  was: Float32Array;
  white: number;
}

export interface OverlayImage {
  rows: number;
  columns: number;
  color: boolean;
  /** cornerstone3D's mark of a MONOCHROME1 image: the lowest value displays brightest. */
  invert?: boolean;
  minPixelValue: number;
  maxPixelValue: number;
  getPixelData(): ArrayLike<number> & { [i: number]: number; length: number };
  overlayPixels?: OverlayState;
}

const planes = new Map<string, OverlayPlane[]>();
const withState = new Set<string>();
let shown = true;

export function setOverlayPlanes(imageId: string, list: OverlayPlane[]): void {
  planes.set(baseId(imageId), list);
}

/** Whether the image's file has overlay planes, which loading burns into its pixels. */
export function hasOverlayPlanes(imageId: string): boolean {
  return (planes.get(baseId(imageId))?.length ?? 0) > 0;
}

export function forgetOverlayPlanes(imageId: string): void {
  planes.delete(baseId(imageId));
}

export function clearOverlays(): void {
  planes.clear();
  withState.clear();
}

export function overlaysShown(): boolean {
  return shown;
}

export function imagesWithOverlayState(): Set<string> {
  return withState;
}

function frameNumber(imageId: string): number {
  const m = /[?&]frame=(\d+)/.exec(imageId);
  return m ? Number(m[1]) : 0;
}

/** Builds the overlay state of an image from the planes of its file; writes white when overlays are shown. */
export function applyOverlayPlanes(imageId: string, image: OverlayImage): void {
  const list = planes.get(baseId(imageId));
  if (!list || list.length === 0 || image.overlayPixels) return;
  const { rows, columns } = image;
  const px = image.getPixelData();
  const f = Math.max(0, frameNumber(imageId) - 1);
  const s = image.color ? Math.round(px.length / (rows * columns)) : 1;
  const white = image.color
    ? 255
    : image.invert
      ? image.minPixelValue
      : image.maxPixelValue;
  const at: number[] = [];
  const was: number[] = [];
  for (const p of list) {
    const frame = p.frames > 1 ? Math.min(f, p.frames - 1) : 0;
    const start = frame * p.rows * p.columns;
    for (let r = 0; r < p.rows; r++) {
      const y = p.top + r;
      if (y < 0 || y >= rows) continue;
      for (let c = 0; c < p.columns; c++) {
        const x = p.left + c;
        if (x < 0 || x >= columns) continue;
        const k = start + r * p.columns + c;
        if (((p.bits[k >> 3] >> (k & 7)) & 1) === 0) continue;
        const i = y * columns + x;
        at.push(i);
        if (s >= 3) was.push(px[i * s], px[i * s + 1], px[i * s + 2]);
        else was.push(px[i * s], px[i * s], px[i * s]);
      }
    }
  }
  const state: OverlayState = { at: Uint32Array.from(at), was: Float32Array.from(was), white };
  image.overlayPixels = state;
  withState.add(imageId);
  if (shown) writeOverlay(px, rows, columns, state, true);
}

/** Writes white into the covered pixels (shown) or puts their recorded values back (hidden). */
export function writeOverlay(
  px: { [i: number]: number; length: number },
  rows: number,
  columns: number,
  state: OverlayState,
  on: boolean,
): void {
  const samples = Math.max(1, Math.round(px.length / (rows * columns)));
  const n = Math.min(samples, 3);
  for (let j = 0; j < state.at.length; j++) {
    const base = state.at[j] * samples;
    for (let k = 0; k < n; k++) px[base + k] = on ? state.white : state.was[j * 3 + k];
  }
}

/**
 * Sets the global overlay switch and applies it to every cached image that
 * carries overlay state; ids the cache no longer holds are dropped from the set.
 */
export function setOverlaysShownIn(on: boolean, cached: (imageId: string) => OverlayImage | undefined): void {
  if (shown === on) return;
  shown = on;
  for (const id of [...withState]) {
    const image = cached(id);
    if (!image || !image.overlayPixels) {
      withState.delete(id);
      continue;
    }
    writeOverlay(image.getPixelData(), image.rows, image.columns, image.overlayPixels, on);
  }
}
