// The region growth of the bleed measurement on slices in their sorted order:
// the seed on the clicked slice, then a 6-connected fill (four in-plane
// neighbours, the same pixel on the slices before and after) through the
// opened blood masks, under a voxel cap. Slices are asked for only when the
// growth reaches them; each mask is computed once. Runs in the growth worker
// (and directly in the unit tests).
import { regionAxes, type PixelPoint, type RegionAxes } from '../tools/region';
import { bloodMask, smoothedHu } from './mask';
import { CAP_ML, SEED_HIGH, SEED_LOW, abc2Ml } from './rules';
import { BLEED_TEXT } from './texts';

/** One slice's stored values and how they map to HU (slope 1, intercept 0 when already HU). */
export interface SliceData {
  values: ArrayLike<number>;
  slope: number;
  intercept: number;
}

/** A slice by its position in the sorted order; null when it has no usable values. */
export type SliceSource = (position: number) => SliceData | null | Promise<SliceData | null>;

export interface GrowInput {
  width: number;
  height: number;
  /** Number of slices in the sorted order. */
  slices: number;
  /** The clicked slice's position in the sorted order. */
  current: number;
  /** The click in pixel coordinates (column, row), not yet rounded. */
  column: number;
  row: number;
  /** Pixel size x (between columns) and y (between rows), slice spacing d, mm. */
  x: number;
  y: number;
  d: number;
  /** Opening radius in pixels. */
  radius: number;
  /** Voxel cap. */
  cap: number;
}

export interface GrowResult {
  ml: number;
  abc2: number;
  slices: number;
  meanHu: number;
  /** Sorted position of the slice with the most counted pixels (the first of equals). */
  largest: number;
  axes: RegionAxes;
  /** The seed pixel (column, row) on the clicked slice. */
  seed: [number, number];
  /** Counted pixels per sorted position, for the slices holding part of the region. */
  region: Map<number, Uint8Array>;
  /** Voxels counted. */
  total: number;
}

/** A refusal: the text for the user. */
export class GrowRefusal extends Error {}

interface Waiting {
  position: number;
  lists: Int32Array[];
}

/** Seed: the click pixel when set, else the first set pixel in the squares of radius 1, 2, 3 around it. */
export function findSeed(mask: Uint8Array, w: number, h: number, c0: number, r0: number): number {
  if (mask[r0 * w + c0]) return r0 * w + c0;
  for (let k = 1; k <= 3; k++) {
    for (let r = r0 - k; r <= r0 + k; r++) {
      if (r < 0 || r >= h) continue;
      for (let c = c0 - k; c <= c0 + k; c++) {
        if (c < 0 || c >= w) continue;
        if (mask[r * w + c]) return r * w + c;
      }
    }
  }
  return -1;
}

export async function growRegion(input: GrowInput, source: SliceSource): Promise<GrowResult> {
  const { width: w, height: h, slices: n, current, x, y, d, radius, cap } = input;
  const size = w * h;
  const data = new Map<number, SliceData | null | Promise<SliceData | null>>();
  const request = (p: number) => {
    if (!data.has(p)) data.set(p, source(p));
  };
  const valuesOf = async (p: number): Promise<SliceData | null> => {
    request(p);
    const v = await data.get(p)!;
    if (v && v.values.length < size) return null;
    return v;
  };

  const first = await valuesOf(current);
  const c0 = Math.round(input.column);
  const r0 = Math.round(input.row);
  if (!first || c0 < 1 || r0 < 1 || c0 >= w - 1 || r0 >= h - 1) throw new GrowRefusal(BLEED_TEXT.clickOnImage);

  const masks = new Map<number, Uint8Array>();
  const firstSmoothed = smoothedHu(first.values, w, h, first.slope, first.intercept);
  const clicked = firstSmoothed[r0 * w + c0];
  if (!(clicked >= SEED_LOW && clicked <= SEED_HIGH)) throw new GrowRefusal(BLEED_TEXT.notFresh(Math.round(clicked)));
  masks.set(current, bloodMask(firstSmoothed, w, h, radius));
  const seed = findSeed(masks.get(current)!, w, h, c0, r0);
  if (seed < 0) throw new GrowRefusal(BLEED_TEXT.noSeed);

  const maskOf = async (p: number): Promise<{ mask: Uint8Array; hu: SliceData }> => {
    const hu = await valuesOf(p);
    if (!hu) throw new GrowRefusal(BLEED_TEXT.unequalSizes);
    let mask = masks.get(p);
    if (!mask) {
      mask = bloodMask(smoothedHu(hu.values, w, h, hu.slope, hu.intercept), w, h, radius);
      masks.set(p, mask);
    }
    return { mask, hu };
  };

  const counted = new Map<number, Uint8Array>();
  const counts = new Float64Array(n);
  let total = 0;
  let huSum = 0;
  const queue: Waiting[] = [{ position: current, lists: [Int32Array.of(seed)] }];
  const waiting = new Map<number, Waiting>([[current, queue[0]]]);
  const stack = new Int32Array(size);
  let fresh = new Int32Array(1024);

  for (let head = 0; head < queue.length; head++) {
    const entry = queue[head];
    queue[head] = undefined as unknown as Waiting;
    waiting.delete(entry.position);
    const p = entry.position;
    const { mask, hu } = await maskOf(p);
    let done = counted.get(p);
    if (!done) counted.set(p, (done = new Uint8Array(size)));
    const values = hu.values;
    let added = 0;
    let rawSum = 0;
    const count = (i: number) => {
      done![i] = 1;
      if (added === fresh.length) {
        const grown = new Int32Array(fresh.length * 2);
        grown.set(fresh);
        fresh = grown;
      }
      fresh[added++] = i;
      rawSum += values[i];
      if (++total > cap) throw new GrowRefusal(BLEED_TEXT.overCap(CAP_ML));
    };
    for (const list of entry.lists) {
      for (let li = 0; li < list.length; li++) {
        const start = list[li];
        if (!mask[start] || done[start]) continue;
        let top = 0;
        const visit = (j: number) => {
          if (!mask[j] || done![j]) return;
          count(j);
          stack[top++] = j;
        };
        visit(start);
        while (top > 0) {
          const i = stack[--top];
          const c = i % w;
          if (c > 0) visit(i - 1);
          if (c < w - 1) visit(i + 1);
          if (i >= w) visit(i - w);
          if (i + w < size) visit(i + w);
        }
      }
    }
    counts[p] += added;
    // HU = stored × slope + intercept, summed per fill.
    huSum += rawSum * hu.slope + added * hu.intercept;
    if (added) {
      const list = fresh.slice(0, added);
      for (const q of [p - 1, p + 1]) {
        if (q < 0 || q >= n) continue;
        const open = waiting.get(q);
        if (open) open.lists.push(list);
        else {
          const made = { position: q, lists: [list] };
          queue.push(made);
          waiting.set(q, made);
          request(q);
        }
      }
    }
  }

  let largest = -1;
  const region = new Map<number, Uint8Array>();
  let withRegion = 0;
  for (let p = 0; p < n; p++) {
    if (counts[p] <= 0) continue;
    withRegion++;
    region.set(p, counted.get(p)!);
    if (largest < 0 || counts[p] > counts[largest]) largest = p;
  }
  const axes = regionAxes(region.get(largest)!, w, h, x, y)!;
  const along = segmentMm(axes.long[0], axes.long[1], x, y);
  const across = segmentMm(axes.cross[0], axes.cross[1], x, y);
  return {
    ml: (total * x * y * d) / 1000,
    abc2: abc2Ml(along, across, Array.from(counts), d),
    slices: withRegion,
    meanHu: huSum / total,
    largest,
    axes,
    seed: [seed % w, Math.floor(seed / w)],
    region,
    total,
  };
}

/** Length in mm of a pixel-coordinate segment on x × y mm pixels. */
export function segmentMm(a: PixelPoint, b: PixelPoint, x: number, y: number): number {
  return Math.hypot((b[0] - a[0]) * x, (b[1] - a[1]) * y);
}
