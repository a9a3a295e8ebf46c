// Digital subtraction of one frame against a shifted mask frame, and the
// search for the shift that best cancels patient motion.

export type Pixels = ArrayLike<number>;

export interface Subtracted {
  pixels: Float32Array;
  min: number;
  max: number;
  /** Window width that shows the whole signed range: 1.6 × max(|min|, |max|, 1). */
  width: number;
}

const WIDTH_FACTOR = 1.6;
const SAMPLE_SPAN = 160;
const DEFAULT_REACH = 6;

/** live(x, y) − mask(x − dx, y − dy); pixels whose mask position falls outside stay 0. */
export function subtractFrames(live: Pixels, mask: Pixels, cols: number, rows: number, dx: number, dy: number): Subtracted {
  const out = new Float32Array(cols * rows);
  for (let y = 0; y < rows; y++) {
    const my = y - dy;
    if (my < 0 || my >= rows) continue;
    for (let x = 0; x < cols; x++) {
      const mx = x - dx;
      if (mx < 0 || mx >= cols) continue;
      const v = Number(live[y * cols + x]) - Number(mask[my * cols + mx]);
      out[y * cols + x] = Number.isFinite(v) ? v : 0;
    }
  }
  let min = 0;
  let max = 0;
  if (out.length) {
    min = Infinity;
    max = -Infinity;
    for (let i = 0; i < out.length; i++) {
      if (out[i] < min) min = out[i];
      if (out[i] > max) max = out[i];
    }
  }
  const c = Math.max(Math.abs(min), Math.abs(max), 1);
  return { pixels: out, min, max, width: WIDTH_FACTOR * c };
}

/**
 * The integer shift within ±reach whose median plus upper-quartile absolute
 * difference is least, sampled every s-th pixel; 0, 0 when no pixel can be
 * sampled (image smaller than the reach), so a shift is never made of nothing.
 */
export function findShift(live: Pixels, mask: Pixels, cols: number, rows: number, reach = DEFAULT_REACH): { dx: number; dy: number } {
  const s = Math.max(1, Math.floor(Math.min(cols, rows) / SAMPLE_SPAN));
  let best = { dx: 0, dy: 0 };
  let bestCost = Infinity;
  const diffs: number[] = [];
  for (let dy = -reach; dy <= reach; dy++) {
    for (let dx = -reach; dx <= reach; dx++) {
      diffs.length = 0;
      for (let y = reach; y <= rows - reach - 1; y += s) {
        for (let x = reach; x <= cols - reach - 1; x += s) {
          const d = Math.abs(Number(live[y * cols + x]) - Number(mask[(y - dy) * cols + (x - dx)]));
          if (Number.isFinite(d)) diffs.push(d);
        }
      }
      const n = diffs.length;
      if (n === 0) continue;
      diffs.sort((a, b) => a - b);
      const cost = diffs[Math.floor(n * 0.5)] + diffs[Math.floor(n * 0.75)];
      if (cost < bestCost) {
        bestCost = cost;
        best = { dx, dy };
      }
    }
  }
  return best;
}
