// `volumeToStl`: the surface of a cached volume at an iso-value as a binary
// STL file. The grid is sampled here, straight from the volume's slices, one
// slab at a time; marching cubes and the writer run on the slabs in workers
// side by side, which a cancel ends at once.
import { cache, type Types } from '@cornerstonejs/core';
import { gridDims, placement, sampleGrid, slabs, stlStep, type GridSource, type GridType, type SlabSurface, type SurfaceJob } from './stlGrid';
import { joinSlabs } from './stlFile';

export const NO_VOLUME = 'ไม่พบ volume';

export class SurfaceCancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'SurfaceCancelled';
  }
}

interface VoxelAccess {
  getCompleteScalarDataArray?: () => ArrayLike<number>;
  getAtIJK?: (i: number, j: number, k: number) => number;
}

type SliceImage = { voxelManager?: { getScalarData?: () => ArrayLike<number> } } | undefined;

/** Integer voxels go into a grid of their own type: half or less of the floats' memory, the same values. */
const EXACT_TYPES: GridType[] = [Int16Array, Uint16Array, Int8Array, Uint8Array];

/** The one integer type of all the arrays, else 32-bit floats. */
function typeOf(arrays: ReadonlyArray<ArrayLike<number> | undefined>): GridType | undefined {
  const type = arrays[0]?.constructor as GridType | undefined;
  if (!type || !EXACT_TYPES.includes(type)) return undefined;
  return arrays.every((a) => a?.constructor === type) ? type : undefined;
}

/** One worker for each core but the page's own (at least one, at most eight). */
export function surfaceWorkerCount(): number {
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(8, cores - 1));
}

/** A turn for the workers' start-up and the slabs already sent, between two slabs sampled. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The volume's voxels: each slice from its image when the volume is made of
 * cached images (no copy of the whole volume), else from the complete scalar
 * array, else voxel by voxel.
 */
function gridSource(volume: Types.IImageVolume): GridSource {
  const voxels = (volume as unknown as { voxelManager?: VoxelAccess }).voxelManager;
  const at = voxels?.getAtIJK ? (i: number, j: number, k: number) => voxels.getAtIJK!(i, j, k) : undefined;
  const ids = volume.imageIds;
  if (ids?.length === volume.dimensions[2]) {
    const sliceData = (k: number) => (cache.getImage(ids[k]) as SliceImage)?.voxelManager?.getScalarData?.();
    const slice = (k: number) => {
      const data = sliceData(k);
      return data ? { data, offset: 0 } : null;
    };
    return { slice, at, type: typeOf(ids.map((_, k) => sliceData(k))) };
  }
  let scalars: ArrayLike<number> | null = null;
  try {
    scalars = voxels?.getCompleteScalarDataArray?.() ?? null;
  } catch {
    scalars = null;
  }
  if (!scalars && !at) throw new Error(NO_VOLUME);
  const plane = volume.dimensions[0] * volume.dimensions[1];
  const complete = scalars;
  return { slice: (k) => (complete ? { data: complete, offset: k * plane } : null), at, type: complete ? typeOf([complete]) : undefined };
}

interface SlabWorker {
  run(job: SurfaceJob): Promise<SlabSurface>;
  end(): void;
}

function slabWorker(): SlabWorker {
  const worker = new Worker(new URL('./stlWorker.ts', import.meta.url), { type: 'module' });
  return {
    run: (job) =>
      new Promise((resolve, reject) => {
        worker.onmessage = (e: MessageEvent<({ ok: true } & SlabSurface) | { ok: false; error: string }>) => {
          if (e.data.ok) resolve({ stl: e.data.stl, triangles: e.data.triangles });
          else reject(new Error(e.data.error));
        };
        worker.onerror = (e) => reject(new Error(e.message || 'worker failed'));
        worker.postMessage(job, [job.grid.buffer]);
      }),
    end: () => worker.terminate(),
  };
}

/** Contours the volume's grid slab by slab, each slab handed to its worker as soon as it is sampled. */
async function contour(volume: Types.IImageVolume, iso: number, step: number, signal?: AbortSignal): Promise<SlabSurface[]> {
  const dims = [...volume.dimensions] as [number, number, number];
  const g = gridDims(dims, step);
  const spacing = [volume.spacing[0] * step, volume.spacing[1] * step, volume.spacing[2] * step] as [number, number, number];
  const { flip, transform } = placement(g[2], spacing, volume.direction, volume.origin);
  const source = gridSource(volume);
  const runs = slabs(g[2], surfaceWorkerCount());
  const workers = runs.map(() => slabWorker());
  const ended = () => workers.forEach((w) => w.end());
  let abort = () => {};
  const cancelled = new Promise<never>((_, reject) => {
    abort = () => reject(new SurfaceCancelled());
    signal?.addEventListener('abort', abort);
  });
  try {
    if (signal?.aborted) throw new SurfaceCancelled();
    const parts: Promise<SlabSurface>[] = [];
    for (const [p, [first, last]] of runs.entries()) {
      const grid = sampleGrid(dims, step, source, first, last, flip);
      const part = workers[p].run({ grid, dims: [g[0], g[1], last - first + 1], first, spacing, transform, iso });
      // Awaited below with the others; a failure before then is not unhandled.
      part.catch(() => {});
      parts.push(part);
      await Promise.race([nextTask(), cancelled]);
    }
    return await Promise.race([Promise.all(parts), cancelled]);
  } finally {
    signal?.removeEventListener('abort', abort);
    ended();
  }
}

export async function volumeToStl(volumeId: string, iso: number, signal?: AbortSignal): Promise<{ bytes: Uint8Array; triangles: number; step: number }> {
  const volume = cache.getVolume(volumeId) as Types.IImageVolume | undefined;
  if (!volume) throw new Error(NO_VOLUME);
  const step = stlStep(volume.dimensions);
  const answer = joinSlabs(await contour(volume, iso, step, signal));
  if (!answer.ok) throw new Error(answer.error);
  return { bytes: answer.bytes, triangles: answer.triangles, step };
}
