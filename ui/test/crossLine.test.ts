import { describe, expect, it } from 'vitest';
import { crossSegment, planeThrough } from '../tools/crossLine';
import { cross, dot, type Vec3 } from '../tools/planes';

/** Corners (top-left, top-right, bottom-left, bottom-right) of a 100 mm image with these directions. */
function image(origin: Vec3, row: Vec3, column: Vec3, size = 100) {
  const at = (r: number, c: number): Vec3 => [0, 1, 2].map((k) => origin[k] + c * size * row[k] + r * size * column[k]) as Vec3;
  return { normal: cross(row, column), corners: [at(0, 0), at(0, 1), at(1, 0), at(1, 1)], origin };
}

const axial = (z: number) => image([0, 0, z], [1, 0, 0], [0, 1, 0]);
const sagittal = (x: number) => image([x, 0, 100], [0, 1, 0], [0, 0, -1]);
const coronal = (y: number) => image([0, y, 100], [1, 0, 0], [0, 0, -1]);
/** Tilted by `deg` about the x axis from axial, through z at its top edge. */
function oblique(z: number, deg: number) {
  const a = (deg * Math.PI) / 180;
  return image([0, 0, z], [1, 0, 0], [0, Math.cos(a), Math.sin(a)]);
}

type Img = ReturnType<typeof axial>;
const segment = (v: Img, c: Img) => crossSegment(planeThrough(v.normal, v.origin), c.normal, c.corners);
const close = (a: readonly number[], b: readonly number[]) => a.forEach((x, i) => expect(x).toBeCloseTo(b[i], 6));

describe('cross-reference segment', () => {
  it.each([
    ['sagittal on axial', axial(10), sagittal(30), [30, 0, 10], [30, 100, 10]],
    ['coronal on axial', axial(10), coronal(40), [0, 40, 10], [100, 40, 10]],
    ['axial on sagittal (its vertical edge runs along the plane: top and bottom edges)', sagittal(30), axial(10), [30, 0, 10], [30, 100, 10]],
    ['sagittal on coronal', coronal(40), sagittal(30), [30, 40, 100], [30, 40, 0]],
    ['axial on coronal', coronal(40), axial(25), [0, 40, 25], [100, 40, 25]],
  ])('%s', (_name, v, c, a, b) => {
    const s = segment(v, c)!;
    expect(s).not.toBeNull();
    close(s[0], a);
    close(s[1], b);
  });

  it.each([
    ['two axials', axial(10), axial(40)],
    ['an axial and itself', axial(10), axial(10)],
    ['a tilt of 2 degrees (cos 0.9994)', axial(10), oblique(10, 2)],
  ])('parallel planes give no line: %s', (_n, v, c) => {
    expect(segment(v, c)).toBeNull();
  });

  it.each([5, 30, 60])('an oblique image tilted %i degrees cuts the axial on both planes', (deg) => {
    const v = axial(20);
    const c = oblique(0, deg);
    const s = segment(v, c)!;
    expect(s).not.toBeNull();
    for (const p of s) {
      expect(dot(v.normal, p)).toBeCloseTo(20, 6);
      expect(dot(c.normal, p)).toBeCloseTo(dot(c.normal, c.origin), 6);
    }
    // The line runs across the image from its left edge to its right edge.
    expect(s[0][0]).toBeCloseTo(0, 6);
    expect(s[1][0]).toBeCloseTo(100, 6);
  });

  it('fewer than four corners give no line', () => {
    const c = sagittal(30);
    expect(crossSegment(planeThrough(axial(0).normal, [0, 0, 0]), c.normal, c.corners.slice(0, 3))).toBeNull();
  });
});
