// The numbers and texts the measuring tools show beside their drawings. Pure:
// the tool classes hand in points and scales, these answer values and lines.

export type Vec2 = readonly [number, number];
export type Vec3 = readonly [number, number, number];

/** 0 decimals from 100 up, 1 from 10 up, 2 below 10. */
export function measureNumber(v: number): string {
  const a = Math.abs(v);
  return v.toFixed(a >= 100 ? 0 : a >= 10 ? 1 : 2);
}

// ---- window/level drag ---------------------------------------------------------

/** The drag multiplier for a viewport whose VOI window is `width` wide (none when unknown). */
export function gentleMultiplier(base: number | undefined, width: number | undefined): number {
  const m = base && Number.isFinite(base) ? base : 4;
  if (width === undefined || !Number.isFinite(width) || width <= 0) return m;
  return Math.min(m, Math.max(width / 250, m * 0.05));
}

// ---- length --------------------------------------------------------------------

/**
 * cornerstone3D names a calibrated unit by the unit and the calibration kind
 * ("mm User", "mm ERMF", "cm US Region"): the decimals follow the unit alone.
 */
export function lengthTextLines(length: unknown, unit: string | undefined, label?: string): string[] | undefined {
  if (typeof length !== 'number' || Number.isNaN(length)) return undefined;
  const u = unit ?? '';
  const text = `${length.toFixed(u.split(' ')[0] === 'cm' ? 2 : 1)} ${u}`.trim();
  return [label ? `${label} · ${text}` : text];
}

// ---- cardiothoracic ratio ------------------------------------------------------

function sub3(a: Vec3, b: Vec3): [number, number, number] {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

function dot3(a: Vec3, b: Vec3): number {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/** The ratio from four world points (two lines); the longer line is the chest (the first on a tie). */
export function ctrRatio(points: readonly Vec3[]): number | undefined {
  if (points.length !== 4) return undefined;
  const l1 = sub3(points[1], points[0]);
  const l2 = sub3(points[3], points[2]);
  const n1 = dot3(l1, l1);
  const n2 = dot3(l2, l2);
  const [chest, heart, chestSq] = n1 >= n2 ? [l1, l2, n1] : [l2, l1, n2];
  if (!(chestSq > 0)) return undefined;
  return Math.abs(dot3(heart, chest)) / chestSq;
}

export function ctrTextLines(ratio: number | undefined | null, ap: boolean): string[] | undefined {
  if (ratio === undefined || ratio === null || !Number.isFinite(ratio)) return undefined;
  const lines = [`CTR ${ratio.toFixed(2)} (${Math.round(ratio * 100)}%)`];
  if (ap) lines.push('ภาพ AP: หัวใจดูใหญ่กว่าจริง');
  return lines;
}

export function isApView(viewPosition: unknown): boolean {
  const v = Array.isArray(viewPosition) ? viewPosition[0] : viewPosition;
  return typeof v === 'string' && v.trim().toUpperCase() === 'AP';
}

// ---- polygon and polyline ------------------------------------------------------

export interface Scale {
  /** Index units per unit of length along x and y (cornerstone3D's calibrated scale). */
  scale: number;
  scaleY: number;
}

export interface ContourStats {
  closed: boolean;
  length: number;
  area?: number;
}

/** Length (with the closing segment when closed) and, for closed shapes, area of index-space points. */
export function contourStats(points: readonly Vec2[], closed: boolean, s: Scale): ContourStats | undefined {
  if (points.length < 2) return undefined;
  const sx = s.scale || 1;
  const sy = s.scaleY || sx;
  let length = 0;
  const n = points.length;
  const segments = closed ? n : n - 1;
  for (let i = 0; i < segments; i++) {
    const a = points[i];
    const b = points[(i + 1) % n];
    length += Math.hypot((b[0] - a[0]) / sx, (b[1] - a[1]) / sy);
  }
  if (!closed) return { closed, length };
  let shoelace = 0;
  for (let i = 0; i < n; i++) {
    const a = points[i];
    const b = points[(i + 1) % n];
    shoelace += a[0] * b[1] - b[0] * a[1];
  }
  return { closed, length, area: Math.abs(shoelace) / 2 / (sx * sy) };
}

export function contourTextLines(stats: { closed?: boolean; length?: number; area?: number; unit?: string; areaUnit?: string } | undefined): string[] | undefined {
  if (!stats || typeof stats.length !== 'number') return undefined;
  if (stats.closed && typeof stats.area === 'number') {
    return [`Area ${measureNumber(stats.area)} ${stats.areaUnit ?? ''}`.trim(), `Perimeter ${measureNumber(stats.length)} ${stats.unit ?? ''}`.trim()];
  }
  return [`Length ${measureNumber(stats.length)} ${stats.unit ?? ''}`.trim()];
}

// ---- deviation -----------------------------------------------------------------

/** The foot F of the perpendicular from P onto the line A→B, and where it lies along it (t). */
export function deviationFoot<T extends readonly number[]>(a: T, b: T, p: T): { t: number; foot: number[] } {
  const d = a.map((v, i) => b[i] - v);
  const ap = a.map((v, i) => p[i] - v);
  let dd = d.reduce((s, v) => s + v * v, 0);
  if (dd === 0) dd = 1;
  const t = ap.reduce((s, v, i) => s + v * d[i], 0) / dd;
  return { t, foot: a.map((v, i) => v + t * d[i]) };
}

export function deviationTextLines(deviation: unknown, unit: string | undefined): string[] | undefined {
  if (typeof deviation !== 'number' || !Number.isFinite(deviation)) return undefined;
  return [`Deviation ${measureNumber(deviation)} ${unit ?? ''}`.trim()];
}

// ---- probe ---------------------------------------------------------------------

export function probeTextLines(value: unknown, modalityUnit: unknown): string[] | undefined {
  const v = Array.isArray(value) ? value[0] : value;
  if (typeof v !== 'number' || !Number.isFinite(v)) return undefined;
  const unit = Array.isArray(modalityUnit) ? modalityUnit[0] : modalityUnit;
  const text = String(Math.round(v * 10) / 10);
  return [unit === 'HU' ? `${text} HU` : `pixel ${text}`];
}

/** The value at (column, row) of a frame's pixel data, none outside it. */
export function pixelAt(pixels: ArrayLike<number>, columns: number, rows: number, column: number, row: number): number | undefined {
  const c = Math.round(column);
  const r = Math.round(row);
  if (c < 0 || r < 0 || c >= columns || r >= rows) return undefined;
  return pixels[r * columns + c];
}

// ---- ellipse drawn corner to corner --------------------------------------------

/** Top, bottom, left and right points of the ellipse inside the rectangle from `press` to `pointer`. */
export function ellipseCornerHandles(press: Vec2, pointer: Vec2): [number, number][] {
  const cx = (press[0] + pointer[0]) / 2;
  const cy = (press[1] + pointer[1]) / 2;
  const rx = Math.abs(pointer[0] - press[0]) / 2;
  const ry = Math.abs(pointer[1] - press[1]) / 2;
  return [
    [cx, cy - ry],
    [cx, cy + ry],
    [cx - rx, cy],
    [cx + rx, cy],
  ];
}
