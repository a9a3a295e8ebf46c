// The sampling grid of a surface export: every s-th voxel along each axis so
// that at most about 24 million voxels are used, its split into slabs that
// are contoured side by side, and the matrix that carries grid coordinates
// into patient coordinates (the volume's direction cosines and origin), so
// the surface lies where the planes show the anatomy.

export const STL_MAX_VOXELS = 24_000_000;

export type Dims = readonly [number, number, number];

/** One step for all three axes: max(1, ceil(cbrt(x·y·z / 24 million))). */
export function stlStep(dims: Dims): number {
  return Math.max(1, Math.ceil(Math.cbrt((dims[0] * dims[1] * dims[2]) / STL_MAX_VOXELS)));
}

export function gridDims(dims: Dims, step: number): [number, number, number] {
  return [Math.ceil(dims[0] / step), Math.ceil(dims[1] / step), Math.ceil(dims[2] / step)];
}

/** A grid's values: the voxels' own integer type when it holds them all, else 32-bit floats. */
export type GridArray = Float32Array | Int16Array | Uint16Array | Int8Array | Uint8Array;
export type GridType = new (length: number) => GridArray;

/**
 * Where the voxels of source slice k are: its own array (offset 0) or the
 * complete scalar array (offset at its first voxel). A slice without an array
 * is read voxel by voxel with `at`, or without `at` it is 0, as a complete
 * array holds a missing slice. `type` holds every voxel exactly (32-bit
 * floats when not given).
 */
export interface GridSource {
  slice(k: number): { data: ArrayLike<number>; offset: number } | null;
  at?: (i: number, j: number, k: number) => number;
  type?: GridType;
}

/**
 * The grid's slices `first`..`last` in the source's type, z outermost, then
 * y, then x: every step-th voxel. A flipped grid takes its slice g from the
 * source's grid slice (depth − 1 − g).
 */
export function sampleGrid(dims: Dims, step: number, source: GridSource, first = 0, last = gridDims(dims, step)[2] - 1, flip = false): GridArray {
  const [gx, gy, gz] = gridDims(dims, step);
  const out = new (source.type ?? Float32Array)(gx * gy * (last - first + 1));
  const x = dims[0];
  let n = 0;
  for (let g = first; g <= last; g++) {
    const kk = (flip ? gz - 1 - g : g) * step;
    const s = source.slice(kk);
    for (let j = 0; j < gy; j++) {
      const jj = j * step;
      if (s) {
        const row = s.offset + jj * x;
        for (let i = 0; i < gx; i++) out[n++] = s.data[row + i * step];
      } else if (source.at) {
        for (let i = 0; i < gx; i++) out[n++] = source.at(i * step, jj, kk);
      } else {
        n += gx;
      }
    }
  }
  return out;
}

/**
 * The cell layers of a grid `depth` slices deep split into at most `parts`
 * runs, each given as its first and last grid slice: neighbours share one
 * slice, so together they hold every cell once and in order.
 */
export function slabs(depth: number, parts: number): Array<[number, number]> {
  const cells = depth - 1;
  if (cells < 1) return [[0, Math.max(0, depth - 1)]];
  const n = Math.max(1, Math.min(parts, cells));
  return Array.from({ length: n }, (_, p) => [Math.floor((p * cells) / n), Math.floor(((p + 1) * cells) / n)] as [number, number]);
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

/**
 * The surface step's request to a worker: one slab of the grid, `dims` deep,
 * whose first slice is grid slice `first`.
 */
export interface SurfaceJob {
  grid: GridArray;
  dims: [number, number, number];
  first: number;
  spacing: [number, number, number];
  transform: number[];
  iso: number;
}

/** A slab's triangles as a binary STL file of their own. */
export interface SlabSurface {
  stl: ArrayBuffer;
  triangles: number;
}

/** The whole surface: the file's bytes and its triangle count, or a failure text. */
export type SurfaceAnswer = { ok: true; bytes: Uint8Array; triangles: number } | { ok: false; error: string };

function determinant(d: ArrayLike<number>): number {
  return d[0] * (d[4] * d[8] - d[5] * d[7]) - d[3] * (d[1] * d[8] - d[2] * d[7]) + d[6] * (d[1] * d[5] - d[2] * d[4]);
}

/**
 * A left-handed direction matrix (slices stacked against row × column) would
 * turn every triangle inside out: such a grid is sampled reversed along z and
 * its slice direction and origin moved to match, so the surface stays in place.
 */
export function placement(depth: number, spacing: readonly number[], direction: ArrayLike<number>, origin: ArrayLike<number>): { flip: boolean; transform: number[] } {
  if (determinant(direction) >= 0) return { flip: false, transform: patientTransform(direction, origin) };
  const reach = (depth - 1) * spacing[2];
  const dir = Array.from(direction);
  const o = [0, 1, 2].map((c) => origin[c] + reach * dir[6 + c]);
  for (let c = 6; c < 9; c++) dir[c] = -dir[c];
  return { flip: true, transform: patientTransform(dir, o) };
}
