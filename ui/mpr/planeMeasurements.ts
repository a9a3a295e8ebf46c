// Measurement deletion while the planes are shown: among the Length, Angle and
// ellipse measurements visible in any plane, the selected ones go, or else the
// newest.
import type { Types } from '@cornerstonejs/core';
import { utilities as toolUtils, type Types as ToolTypes } from '@cornerstonejs/tools';
import { cancelDrawing, deleteMeasurements } from '../tools/measurements';
import { MEASURING_TOOLS } from './tables';

function visibleIn(vp: Types.IVolumeViewport, a: ToolTypes.Annotation): boolean {
  if (a.metadata?.FrameOfReferenceUID !== vp.getFrameOfReferenceUID()) return false;
  try {
    return toolUtils.planar.filterAnnotationsForDisplay(vp as unknown as Types.IViewport, [a]).length > 0;
  } catch {
    return false;
  }
}

export function deletePlaneMeasurements(planes: Types.IVolumeViewport[]): { removed: number; left: number } {
  for (const vp of planes) cancelDrawing(vp as unknown as Types.IViewport);
  const result = deleteMeasurements((a) => MEASURING_TOOLS.includes(a.metadata?.toolName ?? '') && planes.some((vp) => visibleIn(vp, a)));
  for (const vp of planes) vp.render();
  return result;
}
