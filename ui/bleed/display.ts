// What a bleed measurement leaves on a viewport: the counted region as a
// label-map segmentation, the long and cross axes on the largest slice and
// the arrow with both numbers; the result kept per viewport, and its clearing.
import { cache, eventTarget, imageLoader, type StackViewport, type Types } from '@cornerstonejs/core';
import { Enums as ToolEnums, annotation as annotationApi, segmentation, utilities as toolUtils, type Types as ToolTypes } from '@cornerstonejs/tools';
import { planarAnnotation } from '../tools/planarAnnotation';

export interface BleedResult {
  ml: number;
  abc2: number;
  slices: number;
  meanHu: number;
  /** Stack position of the slice with the most counted pixels, when measured. */
  largest: number;
  /** That slice's image id: images arriving later may move its position. */
  largestImage: string;
  vp: StackViewport;
  /** The annotations the measurement made: the axes and the arrow. */
  lines: string[];
  /** The label-map images made for the region's slices. */
  images: string[];
}

export const segmentationIdOf = (viewportId: string) => `clv-bleed-${viewportId}`;

const results = new Map<string, BleedResult>();
const resultListeners = new Set<() => void>();

export function bleedResultOf(vp: StackViewport | null | undefined): BleedResult | undefined {
  return vp ? results.get(vp.id) : undefined;
}

/** Told whenever a viewport's result is stored or cleared. */
export function onBleedResults(listener: () => void): () => void {
  resultListeners.add(listener);
  return () => resultListeners.delete(listener);
}

function changed(): void {
  for (const f of resultListeners) {
    try {
      f();
    } catch {
      // A listener never breaks the measurement.
    }
  }
}

export function storeBleedResult(r: BleedResult): void {
  results.set(r.vp.id, r);
  changed();
}

/** Removes what a measurement drew: its annotations, its segmentation and its label-map images. */
export function removeDrawn(vp: StackViewport, lines: readonly string[], images: readonly string[]): void {
  for (const uid of lines) {
    if (annotationApi.state.getAnnotation(uid)) annotationApi.state.removeAnnotation(uid);
  }
  const segmentationId = segmentationIdOf(vp.id);
  try {
    segmentation.removeSegmentationRepresentations(vp.id, { segmentationId });
  } catch {
    // The viewport has gone; its representation went with it.
  }
  if (segmentation.state.getSegmentation(segmentationId)) segmentation.removeSegmentation(segmentationId);
  for (const id of images) if (cache.getImageLoadObject(id)) cache.removeImageLoadObject(id, { force: true });
  try {
    vp.render();
  } catch {
    // Not on screen any more.
  }
}

/**
 * Clears the viewport's result. The result leaves the store before anything
 * is removed, so the removal notices of its own annotations find nothing to
 * clear again.
 */
export function clearBleed(vp: StackViewport | null | undefined): void {
  const r = bleedResultOf(vp);
  if (!r || !vp) return;
  results.delete(vp.id);
  removeDrawn(vp, r.lines, r.images);
  changed();
}

export function clearAllBleeds(): void {
  for (const r of [...results.values()]) clearBleed(r.vp);
}

/** Removing one of a result's annotations (by the user or any clearing) clears the whole result. */
let watching = false;
export function watchBleedAnnotations(): void {
  if (watching) return;
  watching = true;
  eventTarget.addEventListener(ToolEnums.Events.ANNOTATION_REMOVED, (e: Event) => {
    const uid = (e as CustomEvent).detail?.annotation?.annotationUID as string | undefined;
    if (!uid) return;
    for (const r of results.values()) {
      if (r.lines.includes(uid)) {
        clearBleed(r.vp);
        return;
      }
    }
  });
}

// ---- drawing ------------------------------------------------------------------

let made = 0;

/** Shows the counted pixels of each region slice (by image id) as segment 1 of the viewport's label map. */
export function showRegion(vp: StackViewport, region: Map<string, Uint8Array>): string[] {
  const images: string[] = [];
  const run = ++made;
  for (const [imageId, mask] of region) {
    const image = imageLoader.createAndCacheDerivedLabelmapImage(imageId, { imageId: `derived:clv-bleed-${vp.id}-${run}-${images.length}` });
    const scalars = (image.voxelManager?.getScalarData() ?? image.getPixelData()) as Uint8Array;
    scalars.set(mask.subarray(0, scalars.length));
    images.push(image.imageId);
  }
  const segmentationId = segmentationIdOf(vp.id);
  segmentation.addSegmentations([
    { segmentationId, representation: { type: ToolEnums.SegmentationRepresentations.Labelmap, data: { imageIds: images } } },
  ]);
  segmentation.addLabelmapRepresentationToViewport(vp.id, [{ segmentationId }]);
  segmentation.triggerSegmentationEvents.triggerSegmentationDataModified(segmentationId);
  return images;
}

// Display only: the measurement store keeps no copy.
const newAnnotation = (vp: StackViewport, toolName: string, imageId: string, points: Types.Point3[], data: Record<string, unknown> = {}) =>
  planarAnnotation(vp, toolName, imageId, points, { data, metadata: { unsaved: true } });

function announce(vp: StackViewport, a: ToolTypes.Annotation, select: boolean): void {
  annotationApi.state.addAnnotation(a, vp.element);
  annotationApi.state.invalidateAnnotation?.(a);
  toolUtils.triggerAnnotationRenderForViewportIds([vp.id]);
  if (select) annotationApi.selection.setAnnotationSelected(a.annotationUID!, true, false);
  annotationApi.state.triggerAnnotationCompleted(a);
}

/** The long and cross axes on a slice: a bidirectional drawing, selected. */
export function drawAxes(vp: StackViewport, imageId: string, long: [Types.Point3, Types.Point3], cross: [Types.Point3, Types.Point3]): string {
  const a = newAnnotation(vp, 'Bidirectional', imageId, [long[0], long[1], cross[0], cross[1]]);
  announce(vp, a, true);
  return a.annotationUID!;
}

/** The arrow pointing at `head` with its text at `tail`. */
export function drawArrow(vp: StackViewport, imageId: string, head: Types.Point3, tail: Types.Point3, text: string): string {
  const a = newAnnotation(vp, 'ArrowAnnotate', imageId, [head, tail], { label: text, text });
  announce(vp, a, false);
  return a.annotationUID!;
}
