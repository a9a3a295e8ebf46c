// `volumeToStl`: the surface of a cached volume at an iso-value as a binary
// STL blob. The grid is sampled here; marching cubes and the writer run in a
// worker, which a cancel ends at once.
import { cache, type Types } from '@cornerstonejs/core';
import { gridDims, rightHanded, sampleGrid, stlStep, type SurfaceAnswer, type SurfaceJob } from './stlGrid';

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

function surfaceJob(volume: Types.IImageVolume, iso: number): { job: SurfaceJob; step: number } {
  const dims = [...volume.dimensions] as [number, number, number];
  const step = stlStep(dims);
  const voxels = (volume as unknown as { voxelManager?: VoxelAccess }).voxelManager;
  let scalars: ArrayLike<number> | null = null;
  try {
    scalars = voxels?.getCompleteScalarDataArray?.() ?? null;
  } catch {
    scalars = null;
  }
  if (!scalars && !voxels?.getAtIJK) throw new Error(NO_VOLUME);
  const grid = sampleGrid(dims, step, scalars, (i, j, k) => voxels!.getAtIJK!(i, j, k));
  const g = gridDims(dims, step);
  const spacing = [volume.spacing[0] * step, volume.spacing[1] * step, volume.spacing[2] * step] as [number, number, number];
  const placed = rightHanded(grid, g, spacing, volume.direction, volume.origin);
  return { job: { grid: placed.grid, dims: g, spacing, transform: placed.transform, iso }, step };
}

function runWorker(job: SurfaceJob, signal?: AbortSignal): Promise<SurfaceAnswer> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./stlWorker.ts', import.meta.url), { type: 'module' });
    const end = () => {
      worker.terminate();
      signal?.removeEventListener('abort', abort);
    };
    const abort = () => {
      end();
      reject(new SurfaceCancelled());
    };
    if (signal?.aborted) {
      abort();
      return;
    }
    signal?.addEventListener('abort', abort);
    worker.onmessage = (e: MessageEvent<SurfaceAnswer>) => {
      end();
      resolve(e.data);
    };
    worker.onerror = (e) => {
      end();
      reject(new Error(e.message || 'worker failed'));
    };
    worker.postMessage(job, [job.grid.buffer]);
  });
}

export async function volumeToStl(volumeId: string, iso: number, signal?: AbortSignal): Promise<{ file: Blob; triangles: number; step: number }> {
  const volume = cache.getVolume(volumeId) as Types.IImageVolume | undefined;
  if (!volume) throw new Error(NO_VOLUME);
  const { job, step } = surfaceJob(volume, iso);
  const answer = await runWorker(job, signal);
  if (!answer.ok) throw new Error(answer.error);
  return { file: new Blob([answer.stl], { type: 'model/stl' }), triangles: answer.triangles, step };
}
