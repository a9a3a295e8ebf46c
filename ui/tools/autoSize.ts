// One-click sizing of a lesion on the grey values the user sees: a region of
// similar values grown around the click, refined against its background, and
// its long axis with the longest perpendicular chord.
import { boundaryPixels, mean3x3, regionAxes, type RegionAxes } from './region';

export const AUTO_SIZE_TEXT = {
  notGrey: 'Auto size ใช้กับภาพขาวดำ (X-ray, CT, MR)',
  outside: 'คลิกบนภาพ',
  leak: 'Auto size: หาขอบไม่เจอ (สีรอบ ๆ ใกล้กันเกินไป) · ปรับ W/L ให้เห็นขอบชัดขึ้นแล้วลองใหม่ หรือวัดเองด้วย Length',
  small: 'Auto size: จุดนี้เล็กเกินไป วัดเองด้วย Length',
  failed: 'Auto size: วัดไม่ได้',
  done: 'Auto size: วัดให้แล้ว (ยาว × กว้าง) · ลากจุดปลายเพื่อแก้ได้ · ไม่ตรงใจให้กด Delete แล้ววัดเอง',
} as const;

/** A fill takes at most this share of the image (or 400 pixels, whichever is more). */
const MAX_SHARE = 0.12;
const MIN_MAX_PIXELS = 400;
/** A fill reaches at most this share of the image's larger side from the click, in x or in y. */
const MAX_REACH = 0.3;
const MIN_PIXELS = 6;
/** Background samples lie this many pixels outside the region's border. */
const BACKGROUND_STEP = 3;

export type Fill = { mask: Uint8Array; count: number } | 'leak' | 'small';

/** A 4-neighbour flood fill from the seed over the accepted pixels, within the limits. */
export function floodFill(width: number, height: number, seed: number, accept: (i: number) => boolean): Fill {
  const cap = Math.max(MIN_MAX_PIXELS, MAX_SHARE * width * height);
  const reach = MAX_REACH * Math.max(width, height);
  const sx = seed % width;
  const sy = Math.floor(seed / width);
  const mask = new Uint8Array(width * height);
  const stack = [seed];
  mask[seed] = 1;
  let count = 0;
  while (stack.length) {
    const i = stack.pop()!;
    count++;
    const x = i % width;
    const y = Math.floor(i / width);
    if (count > cap || Math.abs(x - sx) > reach || Math.abs(y - sy) > reach) return 'leak';
    const visit = (j: number) => {
      if (!mask[j] && accept(j)) {
        mask[j] = 1;
        stack.push(j);
      }
    };
    if (x > 0) visit(i - 1);
    if (x < width - 1) visit(i + 1);
    if (y > 0) visit(i - width);
    if (y < height - 1) visit(i + width);
  }
  return count < MIN_PIXELS ? 'small' : { mask, count };
}

/** The mean of the pixels 3 steps outside the region's border in the four directions, or null without any. */
export function backgroundMean(mask: Uint8Array, values: ArrayLike<number>, width: number, height: number): number | null {
  let sum = 0;
  let n = 0;
  const steps: [number, number][] = [[-BACKGROUND_STEP, 0], [BACKGROUND_STEP, 0], [0, -BACKGROUND_STEP], [0, BACKGROUND_STEP]];
  for (const i of boundaryPixels(mask, width, height)) {
    const x = i % width;
    const y = Math.floor(i / width);
    for (const [dx, dy] of steps) {
      const cx = x + dx;
      const cy = y + dy;
      if (cx < 0 || cy < 0 || cx >= width || cy >= height || mask[cy * width + cx]) continue;
      sum += values[cy * width + cx];
      n++;
    }
  }
  return n ? sum / n : null;
}

export interface SizingInput {
  values: ArrayLike<number>;
  width: number;
  height: number;
  /** The click in image pixel coordinates (column, row), pixel centres on whole numbers. */
  column: number;
  row: number;
  tolerance: number;
  /** Pixel width and height in mm. */
  X: number;
  Y: number;
}

export type Sizing = { axes: RegionAxes; region: Uint8Array } | { text: string };

/** The region and its axes for a click, or the text that tells why there is none. */
export function sizeRegion(input: SizingInput): Sizing {
  const { values, width, height, tolerance } = input;
  const c = Math.round(input.column);
  const r = Math.round(input.row);
  if (!(c >= 0 && r >= 0 && c < width && r < height)) return { text: AUTO_SIZE_TEXT.outside };
  const smooth = mean3x3(values, width, height);
  const seedIndex = r * width + c;
  const seed = smooth[seedIndex];
  const first = floodFill(width, height, seedIndex, (i) => Math.abs(smooth[i] - seed) <= tolerance);
  if (first === 'leak') return { text: AUTO_SIZE_TEXT.leak };
  if (first === 'small') return { text: AUTO_SIZE_TEXT.small };
  let region = first.mask;
  const b = backgroundMean(region, smooth, width, height);
  if (b !== null) {
    const threshold = (seed + b) / 2;
    const brighter = seed > b;
    const second = floodFill(width, height, seedIndex, (i) => (brighter ? smooth[i] >= threshold : smooth[i] <= threshold));
    if (typeof second === 'object') region = second.mask;
  }
  const axes = regionAxes(region, width, height, input.X || 1, input.Y || 1);
  return axes ? { axes, region } : { text: AUTO_SIZE_TEXT.failed };
}

/**
 * How far from the seed a pixel may lie and still belong: a twelfth of the
 * window the user sees (in stored units when the data is not yet scaled).
 */
export function sizingTolerance(voiWidth: number | null, min: number, max: number, slope: number | null, prescaled: boolean): number {
  const width = voiWidth !== null && Number.isFinite(voiWidth) && voiWidth > 0 ? voiWidth : max - min;
  const s = prescaled || !slope ? 1 : Math.abs(slope);
  return Math.max(1, width / s / 12);
}
