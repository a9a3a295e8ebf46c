// The volume of a series: checked for a sound geometry and the graphics'
// texture limit, created in the cache as a streaming volume (it copies the
// images the window already holds and streams the rest), and removed again.
import { cache, getConfiguration, getRenderingCapabilities, metaData, volumeLoader, type Types } from '@cornerstonejs/core';
import { filePlane } from '../tools/planes';
import { planVolume, textureLimitError, type SliceFacts } from './volumeCheck';

const VOLUME_PREFIX = 'cornerstoneStreamingImageVolume:clv-mpr-';
let made = 0;

let max3d: number | null = null;

/** The largest 3D texture side of this page's WebGL2, probed once (0 when unknown). */
export function max3dTextureSize(): number {
  if (max3d !== null) return max3d;
  max3d = 0;
  try {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (gl) {
      max3d = Number(gl.getParameter(gl.MAX_3D_TEXTURE_SIZE)) || 0;
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    // Unknown: the build itself will tell.
  }
  return max3d;
}

function sliceFacts(imageIds: readonly string[]): SliceFacts[] {
  return imageIds.map((id) => {
    const px = metaData.get('imagePixelModule', id) as { rows?: number; columns?: number } | undefined;
    const plane = filePlane(id);
    return {
      id,
      rows: Number(px?.rows) || 0,
      columns: Number(px?.columns) || 0,
      row: plane?.rowCosines,
      column: plane?.columnCosines,
      position: plane?.imagePositionPatient,
    };
  });
}

export interface PlannedVolume {
  imageIds: string[];
  note: string | null;
}

/** The images the volume is made of, or an error text for the user. */
export function planSeriesVolume(imageIds: readonly string[]): PlannedVolume | string {
  const facts = sliceFacts(imageIds);
  const plan = planVolume(facts);
  if (!plan.ok) return plan.error;
  const first = facts.find((f) => f.id === plan.imageIds[0])!;
  const tooLarge = textureLimitError([first.columns, first.rows, plan.imageIds.length], max3dTextureSize());
  if (tooLarge) return tooLarge;
  return { imageIds: plan.imageIds, note: plan.note };
}

export function nextVolumeId(): string {
  made += 1;
  return `${VOLUME_PREFIX}${made}`;
}

/** Above this many voxels a volume without 16-bit normalised textures is uploaded as half floats, not 32-bit floats. */
export const HALF_FLOAT_VOXELS = 64 * 1024 * 1024;

/**
 * Without 16-bit normalised textures (software GL) the graphics would hold a
 * large CT as 32-bit floats: 630 MB for 512 × 512 × 600. Half floats halve
 * that; they keep every value exactly up to ±2048 and to 2 HU beyond, which
 * the display cannot tell apart.
 */
export function chooseTextureSize(voxels: number): boolean {
  let norm16 = false;
  try {
    norm16 = !!getRenderingCapabilities().norm16;
  } catch {
    norm16 = false;
  }
  const half = voxels > HALF_FLOAT_VOXELS && !norm16;
  // Only the volume actor made next reads the flag. cornerstone3D's setter
  // also rebuilds the rendering pipeline of every viewport, which gives each
  // stack cell a blank camera: its zoom, flips and rotation are lost and a
  // later reset keeps the mirrored orientation that camera starts from.
  const rendering = getConfiguration().rendering;
  if (rendering) rendering.preferSizeOverAccuracy = half;
  return half;
}

export async function createVolume(volumeId: string, imageIds: string[]): Promise<Types.IImageVolume> {
  const volume = (await volumeLoader.createAndCacheVolume(volumeId, { imageIds })) as Types.IImageVolume;
  const [x, y, z] = volume.dimensions;
  chooseTextureSize(x * y * z);
  return volume;
}

export function removeVolume(volumeId: string | null): void {
  if (!volumeId) return;
  try {
    const v = cache.getVolume(volumeId) as (Types.IImageVolume & { cancelLoading?: () => void }) | undefined;
    v?.cancelLoading?.();
    cache.removeVolumeLoadObject(volumeId);
  } catch {
    // Already gone.
  }
}
