// The sampling grid of a surface export: every s-th voxel along each axis so
// that at most about 24 million voxels are used, and the matrix that carries
// grid coordinates into patient coordinates (the volume's direction cosines
// and origin), so the surface lies where the planes show the anatomy.

export const STL_MAX_VOXELS = 24_000_000;

export type Dims = readonly [number, number, number];

/** One step for all three axes: max(1, ceil(cbrt(x·y·z / 24 million))). */
export function stlStep(dims: Dims): number {
  return Math.max(1, Math.ceil(Math.cbrt((dims[0] * dims[1] * dims[2]) / STL_MAX_VOXELS)));
}

export function gridDims(dims: Dims, step: number): [number, number, number] {
  return [Math.ceil(dims[0] / step), Math.ceil(dims[1] / step), Math.ceil(dims[2] / step)];
}

/**
 * Every step-th voxel as 32-bit floats, z outermost, then y, then x; `at`
 * reads one voxel when the complete scalar array is not available.
 */
export function sampleGrid(dims: Dims, step: number, scalars: ArrayLike<number> | null, at?: (i: number, j: number, k: number) => number): Float32Array {
  const [gx, gy, gz] = gridDims(dims, step);
  const out = new Float32Array(gx * gy * gz);
  const [x, y] = dims;
  let n = 0;
  for (let k = 0; k < gz; k++) {
    const kk = k * step;
    for (let j = 0; j < gy; j++) {
      const jj = j * step;
      const row = kk * x * y + jj * x;
      for (let i = 0; i < gx; i++) {
        const ii = i * step;
        out[n++] = scalars ? scalars[row + ii] : at!(ii, jj, kk);
      }
    }
  }
  return out;
}

/**
 * Column-major 4 × 4 matrix from grid coordinates (spacing already applied,
 * origin at zero) to patient coordinates: the columns are the volume's row,
 * column and slice directions, then its origin.
 */
export function patientTransform(direction: ArrayLike<number>, origin: ArrayLike<number>): number[] {
  return [
    direction[0], direction[1], direction[2], 0,
    direction[3], direction[4], direction[5], 0,
    direction[6], direction[7], direction[8], 0,
    origin[0], origin[1], origin[2], 1,
  ];
}

/** The surface step's request to its worker. */
export interface SurfaceJob {
  grid: Float32Array;
  dims: [number, number, number];
  spacing: [number, number, number];
  transform: number[];
  iso: number;
}

/** Its answer: the binary STL bytes and the triangle count, or a failure text. */
export type SurfaceAnswer = { ok: true; stl: ArrayBuffer; triangles: number } | { ok: false; error: string };

function determinant(d: ArrayLike<number>): number {
  return d[0] * (d[4] * d[8] - d[5] * d[7]) - d[3] * (d[1] * d[8] - d[2] * d[7]) + d[6] * (d[1] * d[5] - d[2] * d[4]);
}

/**
 * A left-handed direction matrix (slices stacked against row × column) would
 * turn every triangle inside out: such a grid is reversed along z and its
 * slice direction and origin moved to match, so the surface stays in place.
 */
export function rightHanded(grid: Float32Array, dims: [number, number, number], spacing: readonly number[], direction: ArrayLike<number>, origin: ArrayLike<number>): { grid: Float32Array; transform: number[] } {
  if (determinant(direction) >= 0) return { grid, transform: patientTransform(direction, origin) };
  const [gx, gy, gz] = dims;
  const plane = gx * gy;
  const flipped = new Float32Array(grid.length);
  for (let k = 0; k < gz; k++) flipped.set(grid.subarray(k * plane, (k + 1) * plane), (gz - 1 - k) * plane);
  const reach = (gz - 1) * spacing[2];
  const dir = Array.from(direction);
  const o = [0, 1, 2].map((c) => origin[c] + reach * dir[6 + c]);
  for (let c = 6; c < 9; c++) dir[c] = -dir[c];
  return { grid: flipped, transform: patientTransform(dir, o) };
}
