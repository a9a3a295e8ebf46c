import { describe, expect, it } from 'vitest';
import { findShift, subtractFrames } from '../dsa/subtract';
import { cineFpsOf, stepCineFps } from '../dsa/cine';

// A frame with a non-repeating texture and a bright square, moved by (ox, oy).
function frame(cols: number, rows: number, ox = 0, oy = 0): Float32Array {
  const f = new Float32Array(cols * rows);
  for (let y = 0; y < rows; y++)
    for (let x = 0; x < cols; x++) {
      const u = x - ox;
      const v = y - oy;
      f[y * cols + x] = (Math.abs(Math.sin(u * 12.9898 + v * 78.233) * 43758.5453) % 1) * 200 + (u >= 8 && u < 14 && v >= 6 && v < 12 ? 500 : 0);
    }
  return f;
}

describe('DSA subtraction', () => {
  it('a frame equal to its mask gives zeros and width 1.6', () => {
    const f = frame(24, 20);
    const r = subtractFrames(f, f, 24, 20, 0, 0);
    expect([r.min, r.max, r.width, r.pixels.every((v) => v === 0)]).toEqual([0, 0, 1.6, true]);
  });
  it('a shift of (2, 0) leaves the first two columns 0 and cancels a moved frame', () => {
    const mask = frame(24, 20);
    const live = frame(24, 20, 2, 0);
    const r = subtractFrames(live, mask, 24, 20, 2, 0);
    for (let y = 0; y < 20; y++) expect([r.pixels[y * 24], r.pixels[y * 24 + 1]]).toEqual([0, 0]);
    expect(r.pixels.every((v) => v === 0)).toBe(true);
  });
  it('keeps the signed range and never makes NaN', () => {
    const live = new Float32Array([10, NaN, 0, 5]);
    const mask = new Float32Array([0, 0, 30, 5]);
    const r = subtractFrames(live, mask, 2, 2, 0, 0);
    expect([...r.pixels]).toEqual([10, 0, -30, 0]);
    expect([r.min, r.max, r.width]).toEqual([-30, 10, 48]);
  });
});

describe('DSA shift search', () => {
  it.each([
    [0, 0],
    [3, -2],
    [-5, 4],
  ])('finds a motion of (%i, %i)', (dx, dy) => {
    const mask = frame(40, 36);
    const live = frame(40, 36, dx, dy);
    expect(findShift(live, mask, 40, 36)).toEqual({ dx, dy });
  });
  it('answers 0, 0 when no pixel can be sampled', () => {
    const tiny = new Float32Array(25).fill(3);
    expect(findShift(tiny, tiny, 5, 5)).toEqual({ dx: 0, dy: 0 });
  });
});

describe('cine', () => {
  it.each([
    [15, 1, 20],
    [15, -1, 12],
    [16, 1, 20],
    [16, -1, 15],
    [61, 1, 60],
    [61, -1, 40],
    [1, 1, 2],
    [1, -1, 2],
    [60, 1, 60],
    [2, -1, 2],
  ] as const)('%i fps stepped %i gives %i', (fps, dir, out) => {
    expect(stepCineFps(fps, dir)).toBe(out);
  });
  it.each([
    [{ FrameTime: 33.3 }, 30],
    [{ RecommendedDisplayFrameRate: 0 }, 15],
    [{ RecommendedDisplayFrameRate: 120 }, 60],
    [{ CineRate: '25' }, 25],
    [{ FrameTime: 'x' }, 15],
    [{ RecommendedDisplayFrameRate: 0.2 }, 1],
  ])('%j plays at %i fps', (meta, fps) => {
    expect(cineFpsOf(meta)).toBe(fps);
  });
});
