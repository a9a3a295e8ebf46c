// The numbers of the bleed-volume measurement: density windows, the size cap,
// the opening radius, slice spacing, the ABC/2 estimate and the mL rounding.

/** Fresh-blood density counted, HU, both ends inclusive. */
export const BLOOD_LOW = 48;
export const BLOOD_HIGH = 100;
/** The clicked point may sit a little below the counted window. */
export const SEED_LOW = BLOOD_LOW - 8;
export const SEED_HIGH = BLOOD_HIGH;
/** Connected blood-dense tissue beyond this is not one bleed. */
export const CAP_ML = 250;
/** The opening removes links thinner than about this. */
export const OPENING_MM = 2.5;

/** Below 10 mL one decimal, from 10 up the rounded whole number. */
export function formatMl(ml: number): string {
  return ml < 10 ? ml.toFixed(1) : String(Math.round(ml));
}

/** Radius in pixels of the opening's square, so that 2A + 1 pixels span about 2.5 mm. */
export function openingRadius(x: number, y: number): number {
  return Math.min(5, Math.max(1, Math.ceil((OPENING_MM / Math.min(x, y) - 1) / 2)));
}

/** The cap in voxels for voxels of x × y × d mm. */
export function capVoxels(x: number, y: number, d: number): number {
  return Math.ceil((CAP_ML * 1000) / (x * y * d));
}

/**
 * The slice spacing of positions along the normal (any order): the median gap
 * of the sorted positions, or null when it is not above 0 or a gap strays
 * from it by more than a quarter (plus 0.01 mm).
 */
export function sliceSpacing(sortedPositions: readonly number[]): number | null {
  const gaps: number[] = [];
  for (let i = 1; i < sortedPositions.length; i++) gaps.push(Math.abs(sortedPositions[i] - sortedPositions[i - 1]));
  if (!gaps.length) return null;
  const sorted = [...gaps].sort((a, b) => a - b);
  const d = sorted[Math.floor(sorted.length / 2)];
  if (!(d > 0)) return null;
  return gaps.every((g) => Math.abs(g - d) <= 0.25 * d + 0.01) ? d : null;
}

/**
 * The ABC/2 estimate in mL: long axis a and cross axis b in mm on the largest
 * slice, C the slice depth weighted by each slice's share of the largest count.
 */
export function abc2Ml(a: number, b: number, counts: readonly number[], d: number): number {
  let fmax = 0;
  for (const n of counts) if (n > fmax) fmax = n;
  let c = 0;
  for (const n of counts) {
    if (n <= 0) continue;
    if (n >= 0.75 * fmax) c += d;
    else if (n >= 0.25 * fmax) c += 0.5 * d;
  }
  return (a * b * c) / 2 / 1000;
}

/** The contrast agent named in a file's metadata means a contrast study. */
export function namesContrast(agent: unknown, sequence: unknown): boolean {
  if (Array.isArray(sequence) ? sequence.length > 0 : !!sequence && typeof sequence === 'object') return true;
  const text = (Array.isArray(agent) ? agent.map(String).join(' ') : agent == null ? '' : String(agent)).trim();
  return text !== '' && !['NO', 'NONE', 'NIL', '-'].includes(text.toUpperCase());
}

const HEAD_WORDS = ['HEAD', 'BRAIN', 'SKULL', 'CRAN', 'NEURO', 'CEREBR'];

/** The examined body part when it names something other than the head, else null. */
export function otherBodyPart(value: unknown): string | null {
  const text = (Array.isArray(value) ? value.map(String).join('\\') : value == null ? '' : String(value)).trim().toUpperCase();
  if (!text) return null;
  return HEAD_WORDS.some((w) => text.includes(w)) ? null : text;
}
