// The texts over one MPR plane: slice position, window and level, the slab
// note and the orientation letters of the plane's camera.
import type { Types } from '@cornerstonejs/core';
import { markersFor, type Markers, type Meta } from '../tools/overlayText';
import { dot, nearestPlaneIndex, type StackPlane } from '../tools/planes';
import { windowOfRange } from '../tools/presets';

export interface PlaneOverlay {
  slice: string | null;
  window: string | null;
  markers: Markers | null;
}

export const EMPTY_OVERLAY: PlaneOverlay = { slice: null, window: null, markers: null };

/** The stack the volume was made from: its image planes and its length, as its cell numbers them. */
export interface StackNumbers {
  planes: StackPlane[];
  count: number;
}

/** A plane this close to the stack's own faces its images (cosine of about 2.5°). */
const PARALLEL_COS = 0.999;

type PlaneViewport = Types.IVolumeViewport & { getSliceIndex?: () => number; getNumberOfSlices?: () => number };

function sub(a: Types.Point3, b: Types.Point3): [number, number, number] {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

/**
 * A plane that faces the stack's images is numbered as the stack numbers the
 * image at its position, so that "Im k" names one slice in both; the volume's
 * own slice index may run the other way. Other planes have no image numbers:
 * they count the volume's slices.
 */
function sliceText(vp: PlaneViewport, stack: StackNumbers | null): string | null {
  const { viewPlaneNormal, focalPoint } = vp.getCamera();
  const facing = stack?.planes[0];
  if (stack && facing && viewPlaneNormal && focalPoint && Math.abs(dot(viewPlaneNormal, facing.normal)) > PARALLEL_COS) {
    const index = nearestPlaneIndex(stack.planes, focalPoint, -1);
    if (index !== undefined) return `Im ${index + 1}/${stack.count}`;
  }
  const count = vp.getNumberOfSlices?.() ?? 0;
  return count > 0 ? `Im ${(vp.getSliceIndex?.() ?? 0) + 1}/${count}` : null;
}

export function planeOverlay(vp: PlaneViewport, meta: Meta, stack: StackNumbers | null = null): PlaneOverlay {
  let slice: string | null = null;
  try {
    slice = sliceText(vp, stack);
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
