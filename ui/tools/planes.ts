// The image planes of a stack: for each image its unit normal and its offset
// along that normal, among the images of the stack's dominant orientation.
// Finding a slice by position (linked cursor, cross-window scroll) uses them.
import { metaData } from '@cornerstonejs/core';

export type Vec3 = [number, number, number];

export interface StackPlane {
  index: number;
  normal: Vec3;
  offset: number;
}

export interface PlaneInput {
  row?: ArrayLike<number> | null;
  column?: ArrayLike<number> | null;
  position?: ArrayLike<number> | null;
}

function three(v: ArrayLike<number> | null | undefined): Vec3 | undefined {
  if (!v || v.length < 3) return undefined;
  const out: Vec3 = [Number(v[0]), Number(v[1]), Number(v[2])];
  return out.every(Number.isFinite) ? out : undefined;
}

export function cross(a: Vec3, b: Vec3): Vec3 {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

export function dot(a: readonly number[], b: readonly number[]): number {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

function unit(v: Vec3): Vec3 | undefined {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : undefined;
}

function keyOf(n: Vec3): string {
  return n.map((c) => Math.round(c * 100) + 0).join(',');
}

/** The planes of the largest group of images sharing one orientation (the first on a tie). */
export function planesOf(inputs: PlaneInput[]): StackPlane[] {
  const groups = new Map<string, StackPlane[]>();
  inputs.forEach((p, index) => {
    const row = three(p.row);
    const col = three(p.column);
    const pos = three(p.position);
    if (!row || !col || !pos) return;
    const normal = unit(cross(row, col));
    if (!normal) return;
    const key = keyOf(normal);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = []));
    g.push({ index, normal, offset: dot(normal, pos) });
  });
  let best: StackPlane[] = [];
  for (const g of groups.values()) if (g.length > best.length) best = g;
  return best;
}

/** An image's plane as its file states it. */
export interface FilePlane {
  rowCosines: Vec3;
  columnCosines: Vec3;
  imagePositionPatient: Vec3;
  frameOfReferenceUID?: string;
}

function numbers(v: unknown, n: number): number[] | undefined {
  const list = Array.isArray(v) ? v : typeof v === 'string' ? v.split('\\') : typeof v === 'number' ? [v] : null;
  if (!list || list.length < n) return undefined;
  const out = list.slice(0, n).map(Number);
  return out.every(Number.isFinite) ? out : undefined;
}

/**
 * The plane of an image from the file's own Image Orientation and Position
 * (Patient), per frame for multi-frame files; nothing when the file lacks
 * them. cornerstone3D's image-plane module fills in a default orientation and
 * position for such images (US, CR, SC), which must never count as a plane.
 */
export function filePlane(imageId: string): FilePlane | undefined {
  let inst: Record<string, unknown> | undefined;
  try {
    inst = metaData.get('instance', imageId) as Record<string, unknown> | undefined;
  } catch {
    return undefined;
  }
  const iop = numbers(inst?.ImageOrientationPatient, 6);
  const ipp = numbers(inst?.ImagePositionPatient, 3);
  if (!iop || !ipp) return undefined;
  const frame = inst?.FrameOfReferenceUID;
  return {
    rowCosines: [iop[0], iop[1], iop[2]],
    columnCosines: [iop[3], iop[4], iop[5]],
    imagePositionPatient: [ipp[0], ipp[1], ipp[2]],
    frameOfReferenceUID: typeof frame === 'string' ? frame : undefined,
  };
}

/** Row and column pixel spacing in mm, as a file states them. */
export interface FileSpacing {
  row: number;
  column: number;
}

/**
 * The pixel size an image's file states in Pixel Spacing, per frame for
 * multi-frame files; nothing when it states none or a value not above 0.
 * cornerstone3D's image-plane module fills in 1 mm for such images, which must
 * never count as a size.
 */
export function filePixelSpacing(imageId: string): FileSpacing | undefined {
  let inst: Record<string, unknown> | undefined;
  try {
    inst = metaData.get('instance', imageId) as Record<string, unknown> | undefined;
  } catch {
    return undefined;
  }
  const ps = numbers(inst?.PixelSpacing, 2);
  return ps && ps[0] > 0 && ps[1] > 0 ? { row: ps[0], column: ps[1] } : undefined;
}

const cache = new WeakMap<readonly string[], { at: number; planes: StackPlane[] }>();
const CACHE_MS = 1500;

/** `planesOf` over the image-plane metadata of a stack, cached per id list for 1.5 s. */
export function stackPlanes(imageIds: readonly string[]): StackPlane[] {
  const now = performance.now();
  const hit = cache.get(imageIds);
  if (hit && now - hit.at < CACHE_MS) return hit.planes;
  const planes = planesOf(
    imageIds.map((id) => {
      const m = filePlane(id);
      return { row: m?.rowCosines, column: m?.columnCosines, position: m?.imagePositionPatient };
    }),
  );
  cache.set(imageIds, { at: now, planes });
  return planes;
}

/** The plane closest to a world point; the current image wins unless another is closer by more than 0.001. */
export function nearestPlaneIndex(planes: StackPlane[], point: readonly number[], current: number): number | undefined {
  if (!planes.length) return undefined;
  const dist = (p: StackPlane) => Math.abs(dot(p.normal, point) - p.offset);
  let best = planes.find((p) => p.index === current);
  let bestD = best ? dist(best) : Infinity;
  for (const p of planes) {
    const d = dist(p);
    if (d < bestD - 0.001 || !best) {
      best = p;
      bestD = d;
    }
  }
  return best?.index;
}
