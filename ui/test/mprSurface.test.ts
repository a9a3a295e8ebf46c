import { describe, expect, it } from 'vitest';
import { gridDims, patientTransform, placement, sampleGrid, slabs, stlStep, type Dims, type SurfaceJob } from '../mpr/stlGrid';
import { NO_TISSUE, joinSlabs } from '../mpr/stlFile';
import { slabSurface } from '../mpr/surface';
import vtkImageData from '@kitware/vtk.js/Common/DataModel/ImageData';
import vtkDataArray from '@kitware/vtk.js/Common/Core/DataArray';
import vtkImageMarchingCubes from '@kitware/vtk.js/Filters/General/ImageMarchingCubes';
import vtkSTLWriter from '@kitware/vtk.js/IO/Geometry/STLWriter';
import { FormatTypes } from '@kitware/vtk.js/IO/Geometry/STLWriter/Constants';
import vtkPolyData from '@kitware/vtk.js/Common/DataModel/PolyData';
import vtkTriangle from '@kitware/vtk.js/Common/DataModel/Triangle';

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

/** The whole grid's file, or the file of its slabs contoured apart and joined. */
async function stlOf(job: Omit<SurfaceJob, 'first'>, parts = 1): Promise<ArrayBuffer> {
  const [x, y] = job.dims;
  const plane = x * y;
  const slabJobs = slabs(job.dims[2], parts).map(([first, last]) => ({
    ...job,
    grid: job.grid.slice(first * plane, (last + 1) * plane),
    dims: [x, y, last - first + 1] as [number, number, number],
    first,
  }));
  const answer = joinSlabs(slabJobs.map(slabSurface));
  if (!answer.ok) throw new Error(answer.error);
  return answer.bytes.buffer as ArrayBuffer;
}

/** What vtk.js's marching cubes and STL writer make of the whole grid at once. */
function vtkWhole(job: Omit<SurfaceJob, 'first'>): Buffer {
  const image = vtkImageData.newInstance();
  image.setDimensions(job.dims);
  image.setSpacing(job.spacing);
  image.setOrigin([0, 0, 0]);
  image.getPointData().setScalars(vtkDataArray.newInstance({ name: 'scalars', numberOfComponents: 1, values: job.grid }));
  const mc = vtkImageMarchingCubes.newInstance({ contourValue: job.iso, computeNormals: false, mergePoints: false });
  mc.setInputData(image);
  const view = vtkSTLWriter.writeSTL(mc.getOutputData(), FormatTypes.BINARY, job.transform) as DataView;
  return Buffer.from(view.buffer);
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

  it('samples every s-th voxel, z outermost, from whole or per-slice arrays or voxel by voxel, in a slab and reversed', () => {
    const dims: Dims = [5, 3, 4];
    const scalars = Array.from({ length: 60 }, (_, n) => n);
    const whole = { slice: (k: number) => ({ data: scalars, offset: k * 15 }) };
    const perSlice = { slice: (k: number) => ({ data: scalars.slice(k * 15, (k + 1) * 15), offset: 0 }) };
    const byVoxel = { slice: () => null, at: (i: number, j: number, k: number) => k * 15 + j * 5 + i };
    for (const source of [whole, perSlice, byVoxel]) {
      expect([...sampleGrid(dims, 2, source)]).toEqual([0, 2, 4, 10, 12, 14, 30, 32, 34, 40, 42, 44]);
      expect([...sampleGrid(dims, 2, source, 1, 1)]).toEqual([30, 32, 34, 40, 42, 44]);
      expect([...sampleGrid(dims, 2, source, 0, 1, true)]).toEqual([30, 32, 34, 40, 42, 44, 0, 2, 4, 10, 12, 14]);
    }
    expect([...sampleGrid(dims, 2, { slice: (k) => (k === 2 ? null : whole.slice(k)) })]).toEqual([0, 2, 4, 10, 12, 14, 0, 0, 0, 0, 0, 0]);
    const typed = sampleGrid(dims, 2, { ...whole, type: Int16Array });
    expect(typed).toBeInstanceOf(Int16Array);
    expect([...typed]).toEqual([0, 2, 4, 10, 12, 14, 30, 32, 34, 40, 42, 44]);
  });

  it.each<[number, number, Array<[number, number]>]>([
    [64, 4, [[0, 15], [15, 31], [31, 47], [47, 63]]],
    [3, 4, [[0, 1], [1, 2]]],
    [10, 1, [[0, 9]]],
    [1, 4, [[0, 0]]],
  ])('a grid %i slices deep in %i slabs: %j', (depth, parts, runs) => {
    expect(slabs(depth, parts)).toEqual(runs);
  });

  it('slabs contoured apart, each in its tissue box, and joined give the very file vtk.js writes for the whole grid', async () => {
    const n = 30;
    const job = { grid: ball(n, 9, [14.5, 15, 13.2]), dims: [n, n, n] as [number, number, number], spacing: [0.7, 0.7, 1.3] as [number, number, number], transform: patientTransform([0, 1, 0, -1, 0, 0, 0, 0, 1], [-20.3, 11.7, 105.1]), iso: 0 };
    const whole = vtkWhole(job);
    expect(whole.length).toBeGreaterThan(84 + 50 * 1000);
    for (const parts of [1, 2, 3, 4]) expect(Buffer.from(await stlOf(job, parts)).equals(whole), `${parts} slabs`).toBe(true);
    // A grid of 16-bit integers holds the same values: the same file.
    expect(Buffer.from(await stlOf({ ...job, grid: Int16Array.from(job.grid) }, 3)).equals(whole)).toBe(true);
  });

  it('a sphere gives a closed, outward surface of the right size in the binary layout', async () => {
    const n = 40;
    const r = 12;
    const spacing: [number, number, number] = [0.5, 0.5, 0.5];
    const mesh = readStl(await stlOf({ grid: ball(n, r), dims: [n, n, n], spacing, transform: IDENTITY, iso: 0 }, 3));
    expect(mesh.count).toBeGreaterThan(2000);
    expect(mesh.count).toBeLessThan(12000);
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

  it('an oblique, feet-first volume puts a landmark at its patient position', async () => {
    // Rows run along -y, columns along +x, slices towards the feet (-z).
    const dir = [0, -1, 0, 1, 0, 0, 0, 0, -1];
    const origin = [100, 50, -20];
    const spacing: [number, number, number] = [1, 1, 2];
    const n = 24;
    const at = [6, 14, 9];
    const voxels = ball(n, 3, at);
    const { flip, transform } = placement(n, spacing, dir, origin);
    expect(flip).toBe(true);
    const grid = sampleGrid([n, n, n], 1, { slice: (k) => ({ data: voxels, offset: k * n * n }) }, 0, n - 1, flip);
    const mesh = readStl(await stlOf({ grid, dims: [n, n, n], spacing, transform, iso: 0 }, 2));
    expect(enclosed(mesh)).toBeGreaterThan(0);
    const b = bounds(mesh);
    const centre = b.min.map((v, c) => (v + b.max[c]) / 2);
    const local = at.map((v, c) => v * spacing[c]);
    const expected = [0, 1, 2].map((c) => origin[c] + local[0] * dir[c] + local[1] * dir[3 + c] + local[2] * dir[6 + c]);
    centre.forEach((v, c) => expect(v).toBeCloseTo(expected[c], 0));
  });

  it('marching cubes gives the points and triangles of every cell visited in turn, at values on, above and below the level', () => {
    // Noise around the level, some voxels exactly on it, in an image placed off the origin.
    const dims: [number, number, number] = [13, 9, 7];
    let seed = 11;
    const grid = Float32Array.from({ length: dims[0] * dims[1] * dims[2] }, () => ((seed = (seed * 16807) % 2147483647) % 5) * 100 - 200);
    const image = vtkImageData.newInstance();
    image.setExtent([2, 14, 0, 8, 5, 11]);
    image.setSpacing([0.5, 0.7, 1.5]);
    image.getPointData().setScalars(vtkDataArray.newInstance({ name: 'scalars', numberOfComponents: 1, values: grid }));
    const mc = vtkImageMarchingCubes.newInstance({ contourValue: 0, computeNormals: false, mergePoints: false });
    mc.setInputData(image);
    const poly = mc.getOutputData();
    const points: number[] = [];
    const polys: number[] = [];
    const slice = dims[0] * dims[1];
    for (let k = 0; k < dims[2] - 1; k++)
      for (let j = 0; j < dims[1] - 1; j++)
        for (let i = 0; i < dims[0] - 1; i++) mc.produceTriangles(0, i, j, k, image.getExtent(), slice, dims, image.getOrigin(), image.getSpacing(), grid, points, polys, []);
    expect(polys.length).toBeGreaterThan(400);
    expect([...poly.getPolys().getData()]).toEqual(polys);
    expect([...poly.getPoints().getData()]).toEqual([...Float32Array.from(points)]);
  });

  it('the STL writer stores each number as the float of its six-digit decimal, at and beside halves, zeros and extremes', () => {
    // Values whose seventh digit is a 5 (near-ties either way once in binary), signs, powers of ten, tiny and huge ones.
    const tricky = [0, -0, 1, -1, 0.1, 123.4565, -123.4565, 99999.95, 999999.5, 9.999995, 1.0000005, 0.00012345650, 1e-7, 1e-24, 5e-324, 1.7e308, 1e22, 1e23, -4096.0005];
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5) * 10 ** ((seed % 9) - 3);
    const coords = [...tricky, ...Array.from({ length: 3000 }, random)];
    const count = coords.length;
    const polys = Uint32Array.from({ length: (count - 2) * 4 }, (_, n) => (n % 4 === 0 ? 3 : Math.floor(n / 4) + (n % 4) - 1));
    const poly = vtkPolyData.newInstance();
    poly.getPoints().setData(Float64Array.from(coords.flatMap((c, n) => [c, coords[(n + 1) % count], coords[(n + 2) % count]])), 3);
    poly.getPolys().setData(polys);
    const transform = patientTransform([0, 1, 0, -1, 0, 0, 0, 0, 1], [-20.3, 11.7, 105.1]);
    const written = new Uint8Array((vtkSTLWriter.writeSTL(poly, FormatTypes.BINARY, transform as never) as unknown as DataView).buffer);
    // The file as the writer made it through strings.
    const xyz = poly.getPoints().getData();
    const expected = new DataView(new ArrayBuffer(written.length));
    expected.setUint32(80, count - 2, true);
    const at = (p: number) => {
      const [x, y, z] = [xyz[p * 3], xyz[p * 3 + 1], xyz[p * 3 + 2]];
      return [0, 1, 2].map((c) => transform[c] * x + transform[4 + c] * y + transform[8 + c] * z + transform[12 + c]);
    };
    for (let t = 0; t < count - 2; t++) {
      const v = [at(t), at(t + 1), at(t + 2)];
      const normal = [0, 0, 0];
      vtkTriangle.computeNormal(v[0], v[1], v[2], normal);
      [normal, ...v].flat().forEach((f, c) => expected.setFloat32(84 + 50 * t + 4 * c, f.toPrecision(6) as unknown as number, true));
    }
    expect(Buffer.from(written).equals(Buffer.from(expected.buffer))).toBe(true);
  });

  it('a volume without tissue at the level fails with the user text', () => {
    const slab = (first: number) => slabSurface({ grid: new Float32Array(8 * 8 * 4).fill(-1000), dims: [8, 8, 4], first, spacing: [1, 1, 1], transform: IDENTITY, iso: -300 });
    expect(joinSlabs([slab(0), slab(3)])).toEqual({ ok: false, error: NO_TISSUE });
  });
});
