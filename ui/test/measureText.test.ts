import { describe, expect, it } from 'vitest';
import {
  contourStats,
  contourTextLines,
  ctrRatio,
  ctrTextLines,
  deviationFoot,
  deviationTextLines,
  ellipseCornerHandles,
  gentleMultiplier,
  lengthTextLines,
  measureNumber,
  pixelAt,
  probeTextLines,
  type Vec2,
  type Vec3,
} from '../tools/measureText';

describe('cardiothoracic ratio', () => {
  const chest: Vec3[] = [
    [0, 0, 0],
    [300, 0, 0],
  ];
  const rad = (60 * Math.PI) / 180;
  const cases: [string, Vec3[], number | undefined][] = [
    ['parallel 150 on 300', [...chest, [50, 40, 0], [200, 40, 0]], 0.5],
    ['heart drawn first', [[50, 40, 0], [200, 40, 0], ...chest], 0.5],
    ['heart at 60 degrees', [...chest, [10, 10, 0], [10 + 150 * Math.cos(rad), 10 + 150 * Math.sin(rad), 0]], 0.25],
    ['heart reversed', [...chest, [200, 40, 0], [50, 40, 0]], 0.5],
    ['zero chest', [[1, 1, 0], [1, 1, 0], [1, 1, 0], [1, 1, 0]], undefined],
    ['three points', chest.concat([[1, 1, 0]]), undefined],
  ];
  it.each(cases)('%s', (_n, points, want) => {
    const r = ctrRatio(points);
    if (want === undefined) expect(r).toBeUndefined();
    else expect(r).toBeCloseTo(want, 10);
  });

  it('texts, with the AP line', () => {
    expect(ctrTextLines(0.5, false)).toEqual(['CTR 0.50 (50%)']);
    expect(ctrTextLines(0.25, true)).toEqual(['CTR 0.25 (25%)', 'ภาพ AP: หัวใจดูใหญ่กว่าจริง']);
    expect(ctrTextLines(undefined, true)).toBeUndefined();
  });
});

describe('polygon and polyline', () => {
  // A 10 mm square on an image of 0.5 mm/px: 20 px sides, scale 2 px per mm.
  const square: Vec2[] = [
    [10, 10],
    [30, 10],
    [30, 30],
    [10, 30],
  ];
  const mm = { scale: 2, scaleY: 2 };

  it('closed square: area 100, perimeter 40.0', () => {
    const s = contourStats(square, true, mm)!;
    expect(s.area).toBeCloseTo(100);
    expect(s.length).toBeCloseTo(40);
    expect(contourTextLines({ ...s, unit: 'mm', areaUnit: 'mm²' })).toEqual(['Area 100 mm²', 'Perimeter 40.0 mm']);
  });

  it('the same points open: length 30.0 and no area', () => {
    const s = contourStats(square, false, mm)!;
    expect(s.area).toBeUndefined();
    expect(contourTextLines({ ...s, unit: 'mm' })).toEqual(['Length 30.0 mm']);
  });

  it('uncalibrated image in pixels; x and y scales apart', () => {
    const s = contourStats(square, true, { scale: 1, scaleY: 1 })!;
    expect(contourTextLines({ ...s, unit: 'px', areaUnit: 'px²' })).toEqual(['Area 400 px²', 'Perimeter 80.0 px']);
    const r = contourStats([[0, 0], [10, 0], [10, 10]], false, { scale: 1, scaleY: 2 })!;
    expect(r.length).toBeCloseTo(15);
  });

  it('fewer than two points give nothing', () => {
    expect(contourStats([[1, 1]], true, mm)).toBeUndefined();
    expect(contourTextLines(undefined)).toBeUndefined();
  });
});

describe('number rule', () => {
  it.each([
    [123.456, '123'],
    [100, '100'],
    [99.95, '100.0'],
    [12.345, '12.3'],
    [9.876, '9.88'],
    [0, '0.00'],
  ])('%d → %s', (v, t) => expect(measureNumber(v)).toBe(t));
});

describe('deviation', () => {
  it('foot inside the segment', () => {
    const { t, foot } = deviationFoot([0, 0], [10, 0], [4, 3]);
    expect(t).toBeCloseTo(0.4);
    expect(foot).toEqual([4, 0]);
  });
  it('foot beyond B and before A', () => {
    expect(deviationFoot([0, 0], [10, 0], [15, 5]).t).toBeGreaterThan(1);
    expect(deviationFoot([0, 0], [10, 0], [-2, 5]).t).toBeLessThan(0);
  });
  it('a zero-length line keeps the foot at A', () => {
    expect(deviationFoot([2, 2], [2, 2], [5, 6]).foot).toEqual([2, 2]);
  });
  it('text', () => {
    expect(deviationTextLines(5.123, 'mm')).toEqual(['Deviation 5.12 mm']);
    expect(deviationTextLines(undefined, 'mm')).toBeUndefined();
  });
});

describe('probe and length texts', () => {
  it.each([
    [40.26, 'HU', ['40.3 HU']],
    [-1000, 'HU', ['-1000 HU']],
    [1234.44, 'raw', ['pixel 1234.4']],
    [[7.25], ['HU'], ['7.3 HU']],
    [undefined, 'HU', undefined],
  ] as [unknown, unknown, string[] | undefined][])('probe %s %s', (v, u, want) => expect(probeTextLines(v, u)).toEqual(want));

  it('value at a pixel of known data', () => {
    const px = Int16Array.from({ length: 12 }, (_, i) => i * 10 - 20);
    expect(pixelAt(px, 4, 3, 2, 1)).toBe(40);
    expect(pixelAt(px, 4, 3, 4, 0)).toBeUndefined();
  });

  it.each([
    [21.04, 'mm', undefined, ['21.0 mm']],
    [2.104, 'cm', undefined, ['2.10 cm']],
    // Units as cornerstone3D names them for each calibration kind.
    [0.456, 'cm US Region', undefined, ['0.46 cm US Region']],
    [21.04, 'mm User', undefined, ['21.0 mm User']],
    [21.04, 'mm ERMF', undefined, ['21.0 mm ERMF']],
    [21.04, 'mm Proj', undefined, ['21.0 mm Proj']],
    [21.04, 'mm Calibrated', undefined, ['21.0 mm Calibrated']],
    [12.34, 'px', undefined, ['12.3 px']],
    [5, '', undefined, ['5.0']],
    [5, 'mm', 'AP', ['AP · 5.0 mm']],
    [Number.NaN, 'mm', undefined, undefined],
  ] as [number, string, string | undefined, string[] | undefined][])('length %d %s', (v, u, label, want) =>
    expect(lengthTextLines(v, u, label)).toEqual(want),
  );
});

describe('drags', () => {
  it('ellipse handles from corner to corner', () => {
    expect(ellipseCornerHandles([10, 20], [30, 60])).toEqual([
      [20, 20],
      [20, 60],
      [10, 40],
      [30, 40],
    ]);
  });
  it.each([
    [4, 1000, 4],
    [4, 250, 1],
    [4, 10, 0.2],
    [undefined, 2, 0.2],
    [8, undefined, 8],
  ] as [number | undefined, number | undefined, number][])('W/L multiplier %s with window %s', (m, w, want) =>
    expect(gentleMultiplier(m, w)).toBeCloseTo(want),
  );
});
