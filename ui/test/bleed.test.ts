// The bleed measurement's rules, masks and growth on synthetic head CT of known volume.
import { describe, expect, it } from 'vitest';
import { GrowRefusal, findSeed, growRegion, type GrowInput, type SliceData } from '../bleed/grow';
import { bloodMask, smoothedHu } from '../bleed/mask';
import { abc2Ml, capVoxels, formatMl, namesContrast, openingRadius, otherBodyPart, sliceSpacing } from '../bleed/rules';
import { BLEED_TEXT } from '../bleed/texts';

describe('rules', () => {
  it.each([
    [9.94, '9.9'],
    [9.96, '10.0'], // still below 10: one decimal
    [10.4, '10'],
    [12.5, '13'],
    [0.04, '0.0'],
  ])('formatMl(%s) = %s', (v, text) => expect(formatMl(v)).toBe(text));

  it.each([
    [0.45, 3], // ceil((2.5 / 0.45 − 1) / 2) = ceil(2.28) = 3: a 7-pixel square
    [0.2, 5], // ceil(5.75) = 6, capped at 5
    [2, 1], // ceil(0.125) = 1
    [0.5, 2], // ceil((5 − 1) / 2) = 2
  ])('opening radius at %s mm is %s', (px, a) => expect(openingRadius(px, px)).toBe(a));

  it('caps 250 mL of voxels: 0.5 × 0.5 × 5 mm gives 200,000', () => {
    expect(capVoxels(0.5, 0.5, 5)).toBe(200_000);
  });

  it.each([
    [[0, 5, 10, 16], 5], // gaps 5, 5, 6: D = 5 and |6 − 5| = 1 ≤ 0.25 × 5 + 0.01
    [[0, 5, 10, 17], null], // a gap of 7 strays by 2 > 1.26
    [[0, 0, 5, 10], null], // a repeated image: the median gap 5, the 0 gap strays
    [[3, 3, 3], null], // D = 0
    [[10, 5, 0], 5], // descending positions give the same absolute gaps
  ])('slice spacing of %j is %s', (positions, d) => expect(sliceSpacing(positions)).toBe(d));

  it('ABC/2 weights slices by their share of the largest count', () => {
    // A = 40, B = 20 mm; counts 100 (1), 80 (≥ 75: 1), 50 (≥ 25: 0.5), 20 (0), D = 5:
    // C = 5 + 5 + 2.5 = 12.5 mm, ABC/2 = 40 × 20 × 12.5 / 2 / 1000 = 5 mL.
    expect(abc2Ml(40, 20, [0, 100, 80, 50, 20, 0], 5)).toBeCloseTo(5, 10);
  });

  it.each([
    ['NONE', undefined, false],
    [' no ', undefined, false],
    ['-', undefined, false],
    ['', undefined, false],
    [['NIL'], undefined, false],
    ['IOPAMIDOL', undefined, true],
    [undefined, [{ CodeValue: 'x' }], true],
    [undefined, [], false],
  ])('contrast agent %j / sequence %j → %s', (agent, seq, yes) => expect(namesContrast(agent, seq)).toBe(yes));

  it.each([
    ['CHEST', 'CHEST'],
    ['head', null],
    ['BRAIN_ROUTINE', null],
    ['', null],
    [undefined, null],
  ])('body part %j refuses with %j', (part, shown) => expect(otherBodyPart(part)).toBe(shown));
});

describe('blood mask', () => {
  it('opening removes a bridge thinner than the square and keeps a wide block', () => {
    const w = 40;
    const h = 20;
    const hu = new Float32Array(w * h).fill(30);
    for (let r = 4; r < 16; r++) for (let c = 2; c < 14; c++) hu[r * w + c] = 70; // 12 × 12 block
    for (let r = 9; r < 11; r++) for (let c = 14; c < 38; c++) hu[r * w + c] = 70; // 2-pixel bridge
    const mask = bloodMask(hu, w, h, 2);
    expect(mask[10 * w + 8]).toBe(1);
    expect(mask[10 * w + 25]).toBe(0);
    // An opening never grows a region: every set pixel was in the threshold.
    for (let i = 0; i < mask.length; i++) if (mask[i]) expect(hu[i]).toBe(70);
    // The block survives whole (a square fits at every pixel of it).
    let n = 0;
    for (let r = 4; r < 16; r++) for (let c = 2; c < 14; c++) n += mask[r * w + c];
    expect(n).toBe(144);
  });

  it('smoothing rescales stored values to HU', () => {
    const s = smoothedHu(Int16Array.from([1024, 1124, 1024, 1124]), 2, 2, 1, -1024);
    expect([...s]).toEqual([50, 50, 50, 50]);
  });

  it('seeds from a set pixel up to 3 pixels away when the click is unset', () => {
    const mask = new Uint8Array(100);
    mask[5 * 10 + 8] = 1;
    expect(findSeed(mask, 10, 10, 5, 5)).toBe(58);
    expect(findSeed(new Uint8Array(100), 10, 10, 5, 5)).toBe(-1);
  });
});

// ---- synthetic head CT -------------------------------------------------------

interface Phantom {
  w: number;
  h: number;
  n: number;
  x: number;
  d: number;
  /** HU at (column, row, slice), in mm-free pixel units. */
  hu(c: number, r: number, k: number): number;
}

/** Slices of stored values (HU + 1024, intercept −1024), as a CT file holds them. */
function slicesOf(p: Phantom): SliceData[] {
  const out: SliceData[] = [];
  for (let k = 0; k < p.n; k++) {
    const v = new Int16Array(p.w * p.h);
    for (let r = 0; r < p.h; r++) for (let c = 0; c < p.w; c++) v[r * p.w + c] = Math.round(p.hu(c, r, k)) + 1024;
    out.push({ values: v, slope: 1, intercept: -1024 });
  }
  return out;
}

/** An ellipsoid of blood (65 HU) in brain (30 HU), semi-axes in mm, centred on a voxel centre. */
function ellipsoid(a: number, b: number, c: number, x = 0.5, d = 1): Phantom & { centre: [number, number, number] } {
  const w = 200;
  const h = 160;
  const n = Math.ceil((2 * c) / d) + 9;
  const centre: [number, number, number] = [100, 80, Math.floor(n / 2)];
  return {
    w,
    h,
    n,
    x,
    d,
    centre,
    hu: (col, row, k) => {
      const dx = ((col - centre[0]) * x) / a;
      const dy = ((row - centre[1]) * x) / b;
      const dz = ((k - centre[2]) * d) / c;
      return dx * dx + dy * dy + dz * dz <= 1 ? 65 : 30;
    },
  };
}

function inputFor(p: Phantom, at: [number, number, number]): GrowInput {
  return {
    width: p.w,
    height: p.h,
    slices: p.n,
    current: at[2],
    column: at[0],
    row: at[1],
    x: p.x,
    y: p.x,
    d: p.d,
    radius: openingRadius(p.x, p.x),
    cap: capVoxels(p.x, p.x, p.d),
  };
}

async function grow(p: Phantom, at: [number, number, number]) {
  const slices = slicesOf(p);
  return growRegion(inputFor(p, at), (k) => slices[k]);
}

async function refusal(p: Phantom, at: [number, number, number]): Promise<string> {
  try {
    await grow(p, at);
  } catch (e) {
    if (e instanceof GrowRefusal) return e.message;
    throw e;
  }
  return 'measured';
}

// Phantoms of a few million voxels: generous time on a busy machine.
describe('growth on phantoms of known volume', { timeout: 30_000 }, () => {
  it('an ellipsoid of 25 × 20 × 14.5 mm semi-axes measures its volume and ABC/2 within the rounding', async () => {
    const p = ellipsoid(25, 20, 14.5);
    const r = await grow(p, p.centre);
    // True volume 4/3 π × 25 × 20 × 14.5 = 30,369 mm³ = 30.4 mL, shown as "30".
    expect(formatMl(r.ml)).toBe('30');
    expect(Math.abs(r.ml - 30.369) / 30.369).toBeLessThan(0.02);
    // ABC/2 by hand (≈, the farthest border pair of the pixel ellipse tilts a little): A = 50 mm between the farthest border centres + 0.5 mm (half a pixel each end);
    // B = 40 mm + 0.125 mm (half a sample each end); slices at z = −14…14 mm hold region (29);
    // share ≥ 0.75 for |z| ≤ 7 (15 slices, weight 1), ≥ 0.25 for 8 ≤ |z| ≤ 12 (10 slices, 0.5):
    // C = 15 + 5 = 20 mm. ABC/2 = 50.5 × 40.125 × 20 / 2 / 1000 = 20.26 mL, shown as "20".
    expect(r.slices).toBe(29);
    expect(formatMl(r.abc2)).toBe('20');
    expect(r.abc2).toBeCloseTo(20.26, 0);
    expect(r.largest).toBe(p.centre[2]);
    expect(Math.round(r.meanHu)).toBe(65);
  });

  it('a small ellipsoid below 10 mL shows one decimal', async () => {
    // 4/3 π × 12 × 10 × 8.4 mm³ = 4,222 mm³ = 4.2 mL (0.45 mm pixels, 1.2 mm slices).
    const p = ellipsoid(12, 10, 8.4, 0.45, 1.2);
    const r = await grow(p, p.centre);
    expect(Math.abs(r.ml - 4.222) / 4.222).toBeLessThan(0.04);
    expect(formatMl(r.ml)).toMatch(/^4\.[0-9]$/);
  });

  it('a bleed against the skull does not leak through the bone to blood-dense tissue outside', async () => {
    const base = ellipsoid(15, 12, 8);
    const [cx] = base.centre;
    const boneFrom = cx + 30; // the bleed's edge, 15 mm = 30 px right of its centre
    const p: Phantom = {
      ...base,
      hu: (c, r, k) => {
        if (c >= boneFrom && c < boneFrom + 6) return 1000; // 3 mm of bone touching the bleed
        if (c >= boneFrom + 6) return 60; // scalp haematoma / muscle of blood density beyond it
        return base.hu(c, r, k);
      },
    };
    const r = await grow(p, base.centre);
    const alone = await grow(base, base.centre);
    // Against the bone the 3 × 3 mean exceeds 100 HU, so the bleed loses at most its edge column.
    expect(r.ml).toBeLessThanOrEqual(alone.ml);
    expect(r.ml).toBeGreaterThan(alone.ml * 0.95);
    for (const mask of r.region.values()) for (let i = 0; i < mask.length; i++) if (mask[i]) expect(i % p.w).toBeLessThan(boneFrom);
  });

  it('a thin bridge of blood density does not join the bleed to a large region', async () => {
    const base = ellipsoid(10, 10, 6);
    const [cx, cy] = base.centre;
    const p: Phantom = {
      ...base,
      hu: (c, r, k) => {
        if (c >= cx + 40) return 65; // a large blood-dense region
        if (c > cx && Math.abs(r - cy) <= 1) return 65; // 3-pixel (1.5 mm) bridge on every slice
        return base.hu(c, r, k);
      },
    };
    const r = await grow(p, base.centre);
    const alone = await grow(base, base.centre);
    expect(r.ml).toBeLessThan(alone.ml * 1.05);
  });

  it.each([
    ['bone', 1000, BLEED_TEXT.notFresh(1000)],
    ['air', -1000, BLEED_TEXT.notFresh(-1000)],
  ])('a click in %s refuses with its HU', async (_name, value, text) => {
    const p = ellipsoid(10, 10, 6);
    const q: Phantom = { ...p, hu: (c, r, k) => (Math.abs(c - 20) < 6 && Math.abs(r - 20) < 6 ? value : p.hu(c, r, k)) };
    expect(await refusal(q, [20, 20, p.centre[2]])).toBe(text);
  });

  it('a huge blood-dense area stops at the 250 mL cap', async () => {
    // 200 × 160 px of 0.5 mm × 30 slices of 2.5 mm all at 60 HU = 600 mL > 250 mL.
    const p: Phantom = { w: 200, h: 160, n: 30, x: 0.5, d: 2.5, hu: () => 60 };
    expect(await refusal(p, [100, 80, 15])).toBe(BLEED_TEXT.overCap(250));
  });

  it('refuses a click in the outer pixel ring and a slice of another size', async () => {
    const p = ellipsoid(10, 10, 6);
    expect(await refusal(p, [0.4, 50, p.centre[2]])).toBe(BLEED_TEXT.clickOnImage);
    const slices = slicesOf(p);
    const broken = growRegion(inputFor(p, p.centre), (k) => (k === p.centre[2] + 1 ? null : slices[k]));
    await expect(broken).rejects.toThrow(BLEED_TEXT.unequalSizes);
  });

  it('a click at 42 HU whose own mask pixel is unset seeds from blood nearby', async () => {
    const p = ellipsoid(10, 10, 6);
    const [cx, cy, cz] = p.centre;
    // The clicked pixel and its ring sit at 42 HU; blood starts 3 px away.
    const q: Phantom = { ...p, hu: (c, r, k) => (k === cz && Math.abs(c - cx) <= 2 && Math.abs(r - cy) <= 2 ? 42 : p.hu(c, r, k)) };
    const mask = bloodMask(smoothedHu(slicesOf(q)[cz].values, q.w, q.h, 1, -1024), q.w, q.h, 2);
    expect(mask[cy * q.w + cx]).toBe(0);
    const r = await grow(q, p.centre);
    expect(r.ml).toBeGreaterThan(1);
    expect(Math.max(Math.abs(r.seed[0] - cx), Math.abs(r.seed[1] - cy))).toBeLessThanOrEqual(3);
  });
});
