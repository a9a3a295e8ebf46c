// The blood mask of one slice: the smoothed HU thresholded to the counted
// window, then opened with a square, on plain typed arrays.
import { mean3x3 } from '../tools/region';
import { BLOOD_HIGH, BLOOD_LOW } from './rules';

/**
 * One separable pass of a (2a + 1)-sample window centred on each output: the
 * output is set when at least `need` samples of the window inside the image
 * are set. need = 2a + 1 is an erosion that counts the outside as unset;
 * need = 1 is a dilation.
 */
function rowPass(src: Uint8Array, dst: Uint8Array, w: number, h: number, a: number, need: number): void {
  for (let r = 0; r < h; r++) {
    const base = r * w;
    let count = 0;
    // Window [i - a, i + a]: prime with [0, a - 1], then add i + a and drop i - a - 1.
    for (let j = 0; j < a && j < w; j++) count += src[base + j];
    for (let i = 0; i < w; i++) {
      if (i + a < w) count += src[base + i + a];
      if (i - a - 1 >= 0) count -= src[base + i - a - 1];
      dst[base + i] = count >= need ? 1 : 0;
    }
  }
}

/** The same pass down the columns, kept row by row (one running count per column) for the cache's sake. */
function columnPass(src: Uint8Array, dst: Uint8Array, w: number, h: number, a: number, need: number, counts: Int32Array): void {
  counts.fill(0);
  for (let j = 0; j < a && j < h; j++) for (let c = 0; c < w; c++) counts[c] += src[j * w + c];
  for (let r = 0; r < h; r++) {
    const add = r + a < h ? (r + a) * w : -1;
    const drop = r - a - 1 >= 0 ? (r - a - 1) * w : -1;
    const base = r * w;
    for (let c = 0; c < w; c++) {
      let n = counts[c];
      if (add >= 0) n += src[add + c];
      if (drop >= 0) n -= src[drop + c];
      counts[c] = n;
      dst[base + c] = n >= need ? 1 : 0;
    }
  }
}

/** The 3 × 3 mean in HU of stored values (the mean of a linear map is the map of the mean). */
export function smoothedHu(values: ArrayLike<number>, w: number, h: number, slope: number, intercept: number): Float32Array {
  const out = mean3x3(values, w, h);
  if (slope !== 1 || intercept !== 0) for (let i = 0; i < out.length; i++) out[i] = out[i] * slope + intercept;
  return out;
}

/** 1 where the smoothed HU lies in the counted blood window, then opened with a (2a + 1)² square. */
export function bloodMask(smoothed: Float32Array, w: number, h: number, a: number): Uint8Array {
  const n = w * h;
  const mask = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const v = smoothed[i];
    mask[i] = v >= BLOOD_LOW && v <= BLOOD_HIGH ? 1 : 0;
  }
  const tmp = new Uint8Array(n);
  const counts = new Int32Array(w);
  const full = 2 * a + 1;
  rowPass(mask, tmp, w, h, a, full);
  columnPass(tmp, mask, w, h, a, full, counts);
  rowPass(mask, tmp, w, h, a, 1);
  columnPass(tmp, mask, w, h, a, 1, counts);
  return mask;
}
