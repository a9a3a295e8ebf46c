// The blood mask of one slice: the smoothed HU thresholded to the counted
// window, then opened with a square, on plain typed arrays.
import { mean3x3 } from '../tools/region';
import { BLOOD_HIGH, BLOOD_LOW } from './rules';

/**
 * One separable pass of a (2a + 1)-sample window centred on each output,
 * along rows (step 1) or columns (step w): the output is set when at least
 * `need` samples of the window inside the image are set. need = 2a + 1 is an
 * erosion that counts the outside as unset; need = 1 is a dilation.
 */
function windowPass(src: Uint8Array, dst: Uint8Array, w: number, h: number, a: number, alongRows: boolean, need: number): void {
  const lines = alongRows ? h : w;
  const len = alongRows ? w : h;
  const step = alongRows ? 1 : w;
  for (let line = 0; line < lines; line++) {
    const base = alongRows ? line * w : line;
    let count = 0;
    // Window [i - a, i + a]: prime with [0, a - 1], then add i + a and drop i - a - 1.
    for (let j = 0; j < a && j < len; j++) count += src[base + j * step];
    for (let i = 0; i < len; i++) {
      const add = i + a;
      if (add < len) count += src[base + add * step];
      const drop = i - a - 1;
      if (drop >= 0) count -= src[base + drop * step];
      dst[base + i * step] = count >= need ? 1 : 0;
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
  const full = 2 * a + 1;
  windowPass(mask, tmp, w, h, a, true, full);
  windowPass(tmp, mask, w, h, a, false, full);
  windowPass(mask, tmp, w, h, a, true, 1);
  windowPass(tmp, mask, w, h, a, false, 1);
  return mask;
}
