// The volume of a series: checked for a sound geometry and the graphics'
// texture limit, created in the cache as a streaming volume (it copies the
// images the window already holds and streams the rest), and removed again.
import { cache, metaData, volumeLoader, type Types } from '@cornerstonejs/core';
import { filePlane } from '../tools/planes';
import { imagingEngine } from '../viewer/engine';
import { planVolume, textureLimitError, type SliceFacts } from './volumeCheck';

const VOLUME_PREFIX = 'cornerstoneStreamingImageVolume:clv-mpr-';
let made = 0;

/**
 * The largest 3D texture side of the WebGL2 context that draws the viewport
 * (0 when unknown). It asks the engine's own context, which draws the volume
 * anyway: a context made only to ask would cost the GPU process a new one.
 */
export function max3dTextureSize(viewportId: string): number {
  try {
    const gl = imagingEngine().getOffscreenMultiRenderWindow(viewportId).getOpenGLRenderWindow().get3DContext() as
      | WebGL2RenderingContext
      | null;
    return Number(gl?.getParameter(gl.MAX_3D_TEXTURE_SIZE)) || 0;
  } catch {
    // Unknown: the build itself will tell.
    return 0;
  }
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

/** The images the volume is made of, or an error text for the user; `maxSide` is the largest texture side (0: unknown). */
export function planSeriesVolume(imageIds: readonly string[], maxSide: number): PlannedVolume | string {
  const facts = sliceFacts(imageIds);
  const plan = planVolume(facts);
  if (!plan.ok) return plan.error;
  const first = facts.find((f) => f.id === plan.imageIds[0])!;
  const tooLarge = textureLimitError([first.columns, first.rows, plan.imageIds.length], maxSide);
  if (tooLarge) return tooLarge;
  return { imageIds: plan.imageIds, note: plan.note };
}

export function nextVolumeId(): string {
  made += 1;
  return `${VOLUME_PREFIX}${made}`;
}

export async function createVolume(volumeId: string, imageIds: string[]): Promise<Types.IImageVolume> {
  return (await volumeLoader.createAndCacheVolume(volumeId, { imageIds })) as Types.IImageVolume;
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
