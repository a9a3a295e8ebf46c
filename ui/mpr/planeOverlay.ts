// The texts over one MPR plane: slice position, window and level, the slab
// note and the orientation letters of the plane's camera.
import type { Types } from '@cornerstonejs/core';
import { markersFor, type Markers, type Meta } from '../tools/overlayText';
import { windowOfRange } from '../tools/presets';

export interface PlaneOverlay {
  slice: string | null;
  window: string | null;
  markers: Markers | null;
}

export const EMPTY_OVERLAY: PlaneOverlay = { slice: null, window: null, markers: null };

type PlaneViewport = Types.IVolumeViewport & { getSliceIndex?: () => number; getNumberOfSlices?: () => number };

function sub(a: Types.Point3, b: Types.Point3): [number, number, number] {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

export function planeOverlay(vp: PlaneViewport, meta: Meta): PlaneOverlay {
  let slice: string | null = null;
  try {
    const count = vp.getNumberOfSlices?.() ?? 0;
    if (count > 0) slice = `Im ${(vp.getSliceIndex?.() ?? 0) + 1}/${count}`;
  } catch {
    // No volume yet.
  }
  const voi = (vp.getProperties?.() as { voiRange?: { lower: number; upper: number } } | undefined)?.voiRange;
  const w = voi ? windowOfRange(voi.lower, voi.upper) : null;
  const window = w ? `W ${Math.round(w.ww)} · L ${Math.round(w.wl)}` : null;
  let markers: Markers | null = null;
  const canvas = vp.canvas;
  if (canvas?.clientWidth) {
    const c: Types.Point2 = [canvas.clientWidth / 2, canvas.clientHeight / 2];
    const w0 = vp.canvasToWorld(c);
    markers = markersFor(sub(vp.canvasToWorld([c[0] + 1, c[1]]), w0), sub(vp.canvasToWorld([c[0], c[1] + 1]), w0), meta);
  }
  return { slice, window, markers };
}
