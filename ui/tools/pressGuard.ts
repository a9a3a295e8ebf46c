// Click tools leave a press to the other tools when it lands on a handle of a
// drawing, so existing measurements stay editable under them.
import type { Types } from '@cornerstonejs/core';
import { annotation } from '@cornerstonejs/tools';

/** How near (in canvas pixels) a press counts as taking a handle. */
export const HANDLE_REACH_PX = 8;

/** Whether any annotation of the viewport's current image has a handle within reach of the canvas point. */
export function pressNearHandle(viewport: Types.IViewport, canvas: readonly number[], reach = HANDLE_REACH_PX): boolean {
  const imageId = (viewport as Types.IStackViewport).getCurrentImageId?.();
  if (!imageId) return false;
  for (const a of annotation.state.getAllAnnotations()) {
    if (a.metadata?.referencedImageId !== imageId || a.isVisible === false) continue;
    for (const p of (a.data?.handles?.points ?? []) as Types.Point3[]) {
      const c = viewport.worldToCanvas(p);
      if (Math.hypot(c[0] - canvas[0], c[1] - canvas[1]) <= reach) return true;
    }
  }
  return false;
}
