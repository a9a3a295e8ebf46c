// Operations on the measurements the user drew: list, delete (newest first when
// nothing is selected), show or hide, count, and clearing a viewport's drawing.
import { getRenderingEngines, type StackViewport, type Types } from '@cornerstonejs/core';
import { annotation as annotationApi, cancelActiveManipulations, type Types as ToolTypes } from '@cornerstonejs/tools';
import { creationSeq } from '../viewer/measureStore';
import { isMeasurementTool } from './toolTable';

type Annotation = ToolTypes.Annotation;
const { state, selection, visibility } = annotationApi;

export function measurementAnnotations(): Annotation[] {
  return (state.getAllAnnotations() as Annotation[]).filter((a) => isMeasurementTool(a.metadata?.toolName));
}

/** The later in creation order; the later one in the list wins a tie. */
function newest(list: Annotation[]): Annotation | undefined {
  let best: Annotation | undefined;
  let bestSeq = -Infinity;
  for (const a of list) {
    const s = creationSeq(a.annotationUID ?? '');
    if (s >= bestSeq) {
      best = a;
      bestSeq = s;
    }
  }
  return best;
}

/** The selection without annotations that no longer exist (cornerstone3D cannot deselect those one by one). */
function liveSelection(): string[] {
  const selected = (selection.getAnnotationsSelected() ?? []) as string[];
  const live = selected.filter((uid) => !!state.getAnnotation(uid));
  if (live.length !== selected.length) {
    selection.deselectAnnotation();
    for (const uid of live) selection.setAnnotationSelected(uid, true, true);
  }
  return live;
}

/** Deletes the selected measurements that pass the filter, or the newest of them; then selects the newest left. */
export function deleteMeasurements(filter: (a: Annotation) => boolean = () => true): { removed: number; left: number } {
  const selected = new Set(liveSelection());
  const candidates = measurementAnnotations().filter(filter);
  let doomed = candidates.filter((a) => a.annotationUID && selected.has(a.annotationUID));
  if (!doomed.length) {
    const n = newest(candidates);
    doomed = n ? [n] : [];
  }
  for (const a of doomed) {
    selection.setAnnotationSelected(a.annotationUID!, false, true);
    state.removeAnnotation(a.annotationUID!);
  }
  const gone = new Set(doomed.map((a) => a.annotationUID));
  const left = candidates.filter((a) => !gone.has(a.annotationUID));
  const next = newest(left);
  if (next?.annotationUID) selection.setAnnotationSelected(next.annotationUID, true, false);
  return { removed: doomed.length, left: left.length };
}

export function cancelDrawing(viewport: Types.IViewport): string | undefined {
  try {
    return cancelActiveManipulations(viewport.element) ?? undefined;
  } catch {
    return undefined;
  }
}

/** Deletes on the viewport's current image (after cancelling any drawing there), then renders. */
export function deleteViewportMeasurement(viewport: StackViewport): { removed: number; left: number } {
  cancelDrawing(viewport);
  const id = viewport.getCurrentImageId();
  const result = id ? deleteMeasurements((a) => a.metadata?.referencedImageId === id) : { removed: 0, left: 0 };
  viewport.render();
  return result;
}

export function showMeasurements(visible: boolean): void {
  for (const a of measurementAnnotations()) {
    if (!a.annotationUID) continue;
    a.highlighted = false;
    visibility.setAnnotationVisibility(a.annotationUID, visible);
  }
  renderAll();
}

export function clearSelection(): void {
  selection.deselectAnnotation();
}

export function countMeasurements(): number {
  return measurementAnnotations().length;
}

/** Removes every annotation of any tool on these images (the stored records stay when storage is suspended). */
export function removeAnnotationsOf(imageIds: string[]): void {
  const ids = new Set(imageIds);
  for (const a of state.getAllAnnotations() as Annotation[]) {
    const ref = a.metadata?.referencedImageId;
    if (ref && ids.has(ref) && a.annotationUID) {
      selection.setAnnotationSelected(a.annotationUID, false, true);
      state.removeAnnotation(a.annotationUID);
    }
  }
}

export function removeAllAnnotations(viewport: Types.IViewport): void {
  clearSelection();
  for (const a of state.getAllAnnotations() as Annotation[]) if (a.annotationUID) state.removeAnnotation(a.annotationUID);
  viewport.render();
}

/** Cancels the drawing in progress and removes it: it was begun under a state that is gone. */
export function discardDrawing(viewport: Types.IViewport): void {
  const uid = cancelDrawing(viewport);
  if (!uid || !state.getAnnotation(uid)) return;
  selection.setAnnotationSelected(uid, false, true);
  state.removeAnnotation(uid);
  viewport.render();
}

const CLICK_RADIUS = 8;

/** Cancels the drawing in progress; a dot-sized one (all handles within 8 canvas pixels of the first) is removed. */
export function dropClickDrawing(viewport: Types.IViewport): void {
  const uid = cancelDrawing(viewport);
  if (!uid) return;
  const a = state.getAnnotation(uid) as Annotation | undefined;
  const points = (a?.data?.handles?.points ?? []) as Types.Point3[];
  if (!a || !points.length) return;
  const c = points.map((p) => viewport.worldToCanvas(p));
  if (!c.every((p) => Math.hypot(p[0] - c[0][0], p[1] - c[0][1]) <= CLICK_RADIUS)) return;
  selection.setAnnotationSelected(uid, false, true);
  state.removeAnnotation(uid);
  viewport.render();
}

function renderAll(): void {
  for (const e of getRenderingEngines() ?? []) e.render();
}
