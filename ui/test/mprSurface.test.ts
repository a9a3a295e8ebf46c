import { describe, expect, it } from 'vitest';
import { gridDims, patientTransform, rightHanded, sampleGrid, stlStep, type Dims } from '../mpr/stlGrid';
import { NO_TISSUE, surfaceFromGrid } from '../mpr/surface';

/** A ball of value 1000 in -1000, centre and radius in voxels. */
function ball(n: number, r: number, centre = [n / 2, n / 2, n / 2]): Float32Array {
  const g = new Float32Array(n * n * n);
  for (let k = 0; k < n; k++)
    for (let j = 0; j < n; j++)
      for (let i = 0; i < n; i++) {
        const d = Math.hypot(i - centre[0], j - centre[1], k - centre[2]);
        g[k * n * n + j * n + i] = d <= r ? 1000 : -1000;
      }
  return g;
}

interface Mesh {
  count: number;
  tris: number[][][];
}

function readStl(buf: ArrayBuffer): Mesh {
  const v = new DataView(buf);
  const count = v.getUint32(80, true);
  expect(buf.byteLength).toBe(84 + 50 * count);
  const tris: number[][][] = [];
  for (let t = 0; t < count; t++) {
    const o = 84 + 50 * t + 12;
    const tri: number[][] = [];
    for (let p = 0; p < 3; p++) tri.push([0, 1, 2].map((c) => v.getFloat32(o + p * 12 + c * 4, true)));
    tris.push(tri);
    expect(v.getUint16(84 + 50 * t + 48, true)).toBe(0);
  }
  return { count, tris };
}

/** Every edge of a closed surface belongs to exactly two triangles. */
function openEdges(m: Mesh): number {
  const key = (p: number[]) => p.map((c) => Math.round(c * 1000)).join(',');
  const edges = new Map<string, number>();
  for (const t of m.tris) {
    for (let e = 0; e < 3; e++) {
      const a = key(t[e]);
      const b = key(t[(e + 1) % 3]);
      if (a === b) continue;
      const k = a < b ? `${a}|${b}` : `${b}|${a}`;
      edges.set(k, (edges.get(k) ?? 0) + 1);
    }
  }
  return [...edges.values()].filter((n) => n !== 2).length;
}

/** Enclosed volume by the divergence theorem (positive when triangles face outwards). */
function enclosed(m: Mesh): number {
  let v = 0;
  for (const [a, b, c] of m.tris) {
    v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return v;
}

function bounds(m: Mesh): { min: number[]; max: number[] } {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const t of m.tris) for (const p of t) for (let c = 0; c < 3; c++) {
    min[c] = Math.min(min[c], p[c]);
    max[c] = Math.max(max[c], p[c]);
  }
  return { min, max };
}

const IDENTITY = patientTransform([1, 0, 0, 0, 1, 0, 0, 0, 1], [0, 0, 0]);

describe('surface export', () => {
  it.each<[Dims, number, Dims]>([
    [[512, 512, 400], 2, [256, 256, 200]],
    [[256, 256, 300], 1, [256, 256, 300]],
    [[512, 512, 600], 2, [256, 256, 300]],
    [[512, 512, 1200], 3, [171, 171, 400]],
    [[4, 4, 4], 1, [4, 4, 4]],
  ])('a %j volume is sampled with step %i into %j', (dims, step, grid) => {
    expect(stlStep(dims)).toBe(step);
    expect(gridDims(dims, step)).toEqual(grid);
  });

  it('samples every s-th voxel, z outermost, from the scalars or voxel by voxel', () => {
    const dims: Dims = [5, 3, 2];
    const scalars = Array.from({ length: 30 }, (_, n) => n);
    const byArray = sampleGrid(dims, 2, scalars);
    const byVoxel = sampleGrid(dims, 2, null, (i, j, k) => k * 15 + j * 5 + i);
    expect([...byArray]).toEqual([0, 2, 4, 10, 12, 14]);
    expect([...byVoxel]).toEqual([...byArray]);
  });

  it('a sphere gives a closed, outward surface of the right size in the binary layout', () => {
    const n = 40;
    const r = 12;
    const spacing: [number, number, number] = [0.5, 0.5, 0.5];
    const answer = surfaceFromGrid({ grid: ball(n, r), dims: [n, n, n], spacing, transform: IDENTITY, iso: 0 });
    if (!answer.ok) throw new Error(answer.error);
    const mesh = readStl(answer.stl);
    expect(mesh.count).toBe(answer.triangles);
    expect(answer.triangles).toBeGreaterThan(2000);
    expect(answer.triangles).toBeLessThan(12000);
    expect(openEdges(mesh)).toBe(0);
    const expected = (4 / 3) * Math.PI * (r * 0.5) ** 3;
    expect(enclosed(mesh) / expected).toBeGreaterThan(0.93);
    expect(enclosed(mesh) / expected).toBeLessThan(1.07);
    const b = bounds(mesh);
    for (let c = 0; c < 3; c++) {
      expect(b.min[c]).toBeCloseTo((n / 2 - r) * 0.5, 0);
      expect(b.max[c]).toBeCloseTo((n / 2 + r) * 0.5, 0);
    }
  });

  it('an oblique, feet-first volume puts a landmark at its patient position', () => {
    // Rows run along -y, columns along +x, slices towards the feet (-z).
    const dir = [0, -1, 0, 1, 0, 0, 0, 0, -1];
    const origin = [100, 50, -20];
    const spacing: [number, number, number] = [1, 1, 2];
    const n = 24;
    const at = [6, 14, 9];
    const fixed = rightHanded(ball(n, 3, at), [n, n, n], spacing, dir, origin);
    const answer = surfaceFromGrid({ grid: fixed.grid, dims: [n, n, n], spacing, transform: fixed.transform, iso: 0 });
    if (!answer.ok) throw new Error(answer.error);
    const mesh = readStl(answer.stl);
    expect(enclosed(mesh)).toBeGreaterThan(0);
    const b = bounds(mesh);
    const centre = b.min.map((v, c) => (v + b.max[c]) / 2);
    const local = at.map((v, c) => v * spacing[c]);
    const expected = [0, 1, 2].map((c) => origin[c] + local[0] * dir[c] + local[1] * dir[3 + c] + local[2] * dir[6 + c]);
    centre.forEach((v, c) => expect(v).toBeCloseTo(expected[c], 0));
  });

  it('a volume without tissue at the level fails with the user text', () => {
    const answer = surfaceFromGrid({ grid: new Float32Array(8 * 8 * 8).fill(-1000), dims: [8, 8, 8], spacing: [1, 1, 1], transform: IDENTITY, iso: -300 });
    expect(answer).toEqual({ ok: false, error: NO_TISSUE });
  });
});
