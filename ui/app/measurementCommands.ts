// Deleting and counting measurements for the window's commands. The measuring
// tools plug in their own rules (stored measurements included); until then the
// drawings cornerstone3D holds are used directly.
import { getRenderingEngines, type StackViewport } from '@cornerstonejs/core';
import { annotation, type Types as ToolTypes } from '@cornerstonejs/tools';
import { viewerHooks } from './viewerHooks';

/** Drawings that are not measurements: never deleted or counted by these commands. */
const NOT_MEASUREMENTS = new Set(['LinkedCursor', 'CrossReferenceLines', 'Crosshairs', 'ReferenceCursors']);

function measurements(): ToolTypes.Annotation[] {
  return annotation.state.getAllAnnotations().filter((a) => !NOT_MEASUREMENTS.has(a.metadata?.toolName ?? ''));
}

function renderAll(): void {
  for (const e of getRenderingEngines() ?? []) e.render();
}

/** Removes the most recent measurement of the viewport's current image; null when it had none. */
export function deleteLastMeasurement(vp: StackViewport): { left: number } | null {
  const hook = viewerHooks().deleteLastMeasurement;
  if (hook) return hook(vp);
  const id = vp.getCurrentImageId();
  const onImage = measurements().filter((a) => a.metadata?.referencedImageId === id);
  const last = onImage[onImage.length - 1];
  if (!last?.annotationUID) return null;
  annotation.state.removeAnnotation(last.annotationUID);
  renderAll();
  return { left: onImage.length - 1 };
}

export function measurementCount(): number {
  const hook = viewerHooks().measurementCount;
  return hook ? hook() : measurements().length;
}

export function removeAllMeasurements(): void {
  const hook = viewerHooks().removeAllMeasurements;
  if (hook) {
    hook();
    return;
  }
  for (const a of measurements()) if (a.annotationUID) annotation.state.removeAnnotation(a.annotationUID);
  renderAll();
}
