// Grey-value regions on one image: the 3 × 3 smoothing the click tools grow
// their regions on, and the long and cross axes of a grown region.

/** The 3 × 3 mean of each pixel over the neighbours that exist (4 at a corner, 6 on an edge, 9 inside). */
export function mean3x3(values: ArrayLike<number>, width: number, height: number): Float32Array {
  const rows = new Float64Array(width * height);
  for (let y = 0; y < height; y++) {
    const o = y * width;
    for (let x = 0; x < width; x++) {
      let s = values[o + x];
      if (x > 0) s += values[o + x - 1];
      if (x < width - 1) s += values[o + x + 1];
      rows[o + x] = s;
    }
  }
  const out = new Float32Array(width * height);
  for (let y = 0; y < height; y++) {
    const ny = 1 + (y > 0 ? 1 : 0) + (y < height - 1 ? 1 : 0);
    for (let x = 0; x < width; x++) {
      const nx = 1 + (x > 0 ? 1 : 0) + (x < width - 1 ? 1 : 0);
      const i = y * width + x;
      let s = rows[i];
      if (y > 0) s += rows[i - width];
      if (y < height - 1) s += rows[i + width];
      out[i] = s / (nx * ny);
    }
  }
  return out;
}

/** Set pixels on the image edge or with an unset 4-neighbour, row by row. */
export function boundaryPixels(mask: ArrayLike<number>, width: number, height: number): number[] {
  const out: number[] = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = y * width + x;
      if (!mask[i]) continue;
      if (x === 0 || y === 0 || x === width - 1 || y === height - 1 || !mask[i - 1] || !mask[i + 1] || !mask[i - width] || !mask[i + width]) {
        out.push(i);
      }
    }
  }
  return out;
}

export type PixelPoint = [number, number];

export interface RegionAxes {
  /** Both in image pixel coordinates (column, row), pixel centres on whole numbers. */
  long: [PixelPoint, PixelPoint];
  cross: [PixelPoint, PixelPoint];
}

/** At most about this many border points take part in the farthest-pair search. */
const AXIS_SAMPLES = 1500;

/**
 * The long axis of a region (between its two farthest border points, half a
 * pixel added at each end) and the longest chord perpendicular to it.
 * `X` and `Y` are the pixel width and height in mm.
 */
export function regionAxes(mask: ArrayLike<number>, width: number, height: number, X: number, Y: number): RegionAxes | null {
  const border = boundaryPixels(mask, width, height);
  if (!border.length) return null;
  const k = Math.ceil(border.length / AXIS_SAMPLES);
  const px: number[] = [];
  const py: number[] = [];
  for (let j = 0; j < border.length; j += k) {
    px.push((border[j] % width) * X);
    py.push(Math.floor(border[j] / width) * Y);
  }
  let a = 0;
  let b = 0;
  let far = -1;
  for (let i = 0; i < px.length; i++) {
    for (let j = i + 1; j < px.length; j++) {
      const d = (px[i] - px[j]) ** 2 + (py[i] - py[j]) ** 2;
      if (d > far) {
        far = d;
        a = i;
        b = j;
      }
    }
  }
  const dist = Math.sqrt(Math.max(far, 0));
  const L = dist > 0 ? dist : 1;
  const ox = px[a];
  const oy = py[a];
  const u: PixelPoint = dist > 0 ? [(px[b] - ox) / dist, (py[b] - oy) / dist] : [1, 0];
  const v: PixelPoint = [-u[1], u[0]];
  let vmin = Infinity;
  let vmax = -Infinity;
  for (const i of border) {
    const s = ((i % width) * X - ox) * v[0] + (Math.floor(i / width) * Y - oy) * v[1];
    if (s < vmin) vmin = s;
    if (s > vmax) vmax = s;
  }
  const h = 0.25 * Math.min(X, Y);
  const g = 0.75 * Math.max(X, Y);
  const inside = (t: number, s: number) => {
    const c = Math.round((ox + t * u[0] + s * v[0]) / X);
    const r = Math.round((oy + t * u[1] + s * v[1]) / Y);
    return c >= 0 && r >= 0 && c < width && r < height && !!mask[r * width + c];
  };
  let best = { t: L / 2, from: vmin, to: vmax, len: -1 };
  const sEnd = vmax + g + h;
  for (let t = 0; t <= L + 1e-9; t += 2 * h) {
    let first: number | null = null;
    let last = 0;
    const close = () => {
      if (first !== null && last - first > best.len) best = { t, from: first, to: last, len: last - first };
      first = null;
    };
    for (let s = vmin - g; s <= sEnd + 1e-9; s += h) {
      if (inside(t, s)) {
        if (first === null) first = s;
        last = s;
      } else {
        close();
      }
    }
    close();
  }
  const found = best.len >= 0;
  const toPixel = (t: number, s: number): PixelPoint => [(ox + t * u[0] + s * v[0]) / X, (oy + t * u[1] + s * v[1]) / Y];
  const half = 0.5 * Math.min(X, Y);
  return {
    long: [toPixel(-half, 0), toPixel(L + half, 0)],
    cross: found ? [toPixel(best.t, best.from - h / 2), toPixel(best.t, best.to + h / 2)] : [toPixel(best.t, vmin), toPixel(best.t, vmax)],
  };
}
