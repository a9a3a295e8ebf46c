// The mean stored value inside an ellipse of an image, the number the
// time-intensity curve plots for each frame or phase.

export interface EllipseBox {
  /** Pixel x and y of the region's handle points. */
  xs: number[];
  ys: number[];
}

/** Mean of the stored values inside the ellipse spanned by the points; null when no pixel lies inside. */
export function ellipseMean(pixels: ArrayLike<number>, cols: number, rows: number, box: EllipseBox): number | null {
  if (!box.xs.length || !box.ys.length) return null;
  const x0 = Math.min(...box.xs);
  const x1 = Math.max(...box.xs);
  const y0 = Math.min(...box.ys);
  const y1 = Math.max(...box.ys);
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const rx = Math.max(0.5, (x1 - x0) / 2);
  const ry = Math.max(0.5, (y1 - y0) / 2);
  if (![cx, cy, rx, ry].every(Number.isFinite)) return null;
  let sum = 0;
  let count = 0;
  const ya = Math.max(0, Math.floor(cy - ry));
  const yb = Math.min(rows - 1, Math.ceil(cy + ry));
  const xa = Math.max(0, Math.floor(cx - rx));
  const xb = Math.min(cols - 1, Math.ceil(cx + rx));
  for (let y = ya; y <= yb; y++) {
    for (let x = xa; x <= xb; x++) {
      const u = (x - cx) / rx;
      const v = (y - cy) / ry;
      if (u * u + v * v <= 1) {
        sum += Number(pixels[y * cols + x]);
        count++;
      }
    }
  }
  return count ? sum / count : null;
}

/** "0.0 s" style label of frame t at a frame time in ms, or the frame number without one. */
export function frameLabel(t: number, frameTimeMs: number): string {
  return frameTimeMs > 0 ? `${((t * frameTimeMs) / 1000).toFixed(1)} s` : String(t + 1);
}

/** Values with no decimals from 100 up, else one. */
export function curveValueText(v: number): string {
  return Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1);
}
