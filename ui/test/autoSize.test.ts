import { describe, expect, it } from 'vitest';
import { AUTO_SIZE_TEXT, floodFill, sizeRegion, sizingTolerance, type SizingInput } from '../tools/autoSize';
import { boundaryPixels, mean3x3, regionAxes } from '../tools/region';

const W = 128;
const H = 128;

/** An image of `bg` with an ellipse of `fg` (half-axes a, b in pixels) centred at (cx, cy). */
function ellipse(a: number, b: number, { cx = 64, cy = 64, fg = 100, bg = 0 } = {}) {
  const v = new Float32Array(W * H).fill(bg);
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) if (((x - cx) / a) ** 2 + ((y - cy) / b) ** 2 <= 1) v[y * W + x] = fg;
  return v;
}

const input = (values: Float32Array, more: Partial<SizingInput> = {}): SizingInput => ({
  values,
  width: W,
  height: H,
  column: 64,
  row: 64,
  tolerance: 400 / 12,
  X: 0.5,
  Y: 0.5,
  ...more,
});

const mm = (p: [number, number], q: [number, number], X: number, Y: number) => Math.hypot((p[0] - q[0]) * X, (p[1] - q[1]) * Y);

function measured(values: Float32Array, more: Partial<SizingInput> = {}) {
  const r = sizeRegion(input(values, more));
  if ('text' in r) throw new Error(r.text);
  const X = more.X ?? 0.5;
  const Y = more.Y ?? 0.5;
  return { long: mm(...r.axes.long, X, Y), cross: mm(...r.axes.cross, X, Y), region: r.region };
}

/** The farthest distance between border pixels of a region, by brute force. */
function farthest(region: Uint8Array, X: number, Y: number) {
  const b = boundaryPixels(region, W, H).map((i): [number, number] => [i % W, Math.floor(i / W)]);
  let d = 0;
  for (const p of b) for (const q of b) d = Math.max(d, mm(p, q, X, Y));
  return d;
}

describe('auto size on synthetic blobs', () => {
  it.each([
    // half-axes in px, spacing, expected long and cross axis in mm
    ['a disc of radius 10 px at 0.5 mm', 10, 10, 0.5, 0.5, 10.5, 10.5],
    ['a disc of radius 20 px at 0.3 mm', 20, 20, 0.3, 0.3, 12.3, 12.3],
    ['an ellipse 40 × 16 px at 0.5 mm', 20, 8, 0.5, 0.5, 20.5, 8.5],
    ['an upright ellipse 12 × 30 px at 0.8 mm', 6, 15, 0.8, 0.8, 24.8, 10.4],
  ])('%s', (_n, a, b, X, Y, long, crossMm) => {
    const m = measured(ellipse(a, b), { X, Y });
    // The long axis is the farthest distance between the region's border pixels plus the smaller spacing.
    expect(m.long).toBeCloseTo(farthest(m.region, X, Y) + Math.min(X, Y), 6);
    // The region is grown on smoothed values: it may lose the blob's outermost pixel ring.
    expect(Math.abs(m.long - long)).toBeLessThanOrEqual(2 * Math.max(X, Y) + 1e-9);
    expect(Math.abs(m.cross - crossMm)).toBeLessThanOrEqual(2 * Math.max(X, Y) + 1e-9);
  });

  it('uses the pixel width and height apart on non-square pixels', () => {
    // 41 px wide at 0.4 mm and 21 px high at 0.8 mm: both 16 mm between border pixels.
    const m = measured(ellipse(20, 10), { X: 0.4, Y: 0.8 });
    expect(m.long).toBeCloseTo(farthest(m.region, 0.4, 0.8) + 0.4, 6);
    expect(Math.abs(m.long - 16.4)).toBeLessThanOrEqual(1.6);
  });

  it('follows the window: a blob that stands out only a little needs a narrow tolerance', () => {
    const faint = ellipse(10, 10, { fg: 130, bg: 100 });
    const wide = sizeRegion(input(faint, { tolerance: sizingTolerance(2000, 0, 0, 1, true) }));
    expect(wide).toEqual({ text: AUTO_SIZE_TEXT.leak });
    expect(Math.abs(measured(faint, { tolerance: sizingTolerance(240, 0, 0, 1, true) }).long - 10.5)).toBeLessThanOrEqual(1);
  });

  it('refines a soft-edged blob against its background', () => {
    const v = new Float32Array(W * H);
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) v[y * W + x] = 200 * Math.exp(-((x - 64) ** 2 + (y - 64) ** 2) / 72);
    const smooth = mean3x3(v, W, H);
    const first = floodFill(W, H, 64 * W + 64, (i) => Math.abs(smooth[i] - smooth[64 * W + 64]) <= 10);
    if (typeof first !== 'object') throw new Error(String(first));
    const r = measured(v, { tolerance: 10 });
    const count = r.region.reduce((s, x) => s + x, 0);
    expect(count).toBeGreaterThan(first.count);
  });

  it.each([
    ['a uniform image (more than 12 % of the pixels)', new Float32Array(W * H).fill(50), AUTO_SIZE_TEXT.leak],
    ['a thin stripe reaching past 30 % of the width', (() => {
      const v = new Float32Array(W * H);
      for (let x = 10; x < 120; x++) v[64 * W + x] = v[65 * W + x] = v[66 * W + x] = 100;
      return v;
    })(), AUTO_SIZE_TEXT.leak],
    ['a spot of 4 pixels', (() => {
      const v = new Float32Array(W * H);
      for (const i of [64 * W + 64, 64 * W + 65, 65 * W + 64, 65 * W + 65]) v[i] = 1000;
      return v;
    })(), AUTO_SIZE_TEXT.small],
  ])('%s answers its text', (_n, values, text) => {
    expect(sizeRegion(input(values, { tolerance: 30 }))).toEqual({ text });
  });

  it.each([
    [-1, 64],
    [64, 128],
    [127.6, 3],
  ])('a click at (%s, %s) outside the image answers "คลิกบนภาพ"', (column, row) => {
    expect(sizeRegion(input(ellipse(10, 10), { column, row }))).toEqual({ text: AUTO_SIZE_TEXT.outside });
  });
});

describe('tolerance', () => {
  it.each([
    [400, 0, 4095, 1, false, 400 / 12],
    [400, 0, 4095, 0.5, false, 800 / 12],
    [400, 0, 4095, 0.5, true, 400 / 12],
    [null, 0, 1200, null, false, 100],
    [6, 0, 10, 1, true, 1],
  ])('window %s, range %s–%s, slope %s, scaled %s', (w, min, max, slope, scaled, want) => {
    expect(sizingTolerance(w, min, max, slope, scaled)).toBeCloseTo(want, 9);
  });
});

describe('region helpers', () => {
  it('averages over the neighbours that exist', () => {
    const v = [1, 2, 3, 4, 5, 6, 7, 8, 9];
    const m = mean3x3(v, 3, 3);
    expect(m[0]).toBeCloseTo((1 + 2 + 4 + 5) / 4, 6);
    expect(m[1]).toBeCloseTo((1 + 2 + 3 + 4 + 5 + 6) / 6, 6);
    expect(m[4]).toBeCloseTo(5, 6);
  });

  it('gives a one-pixel region a unit-length axis', () => {
    const mask = new Uint8Array(9);
    mask[4] = 1;
    const a = regionAxes(mask, 3, 3, 1, 1)!;
    expect(mm(...a.long, 1, 1)).toBeCloseTo(1 + 1, 6);
  });
});
