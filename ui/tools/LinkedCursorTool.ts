// The linked cursor: a point placed in one cell moves the other cells of the
// same study to the slice through it, and shows there as a cross where the
// slice passes close enough to the point.
import type { StackViewport, Types } from '@cornerstonejs/core';
import { ReferenceCursors, annotation as annotationApi, type Types as ToolTypes } from '@cornerstonejs/tools';
import { nearestPlaneIndex, stackPlanes } from './planes';

export const LINKED_CURSOR_TOOL = 'LinkedCursor';

/** The index of the stack image whose plane passes closest to the point; nothing without planes. */
export function nearestSlice(viewport: StackViewport, point: readonly number[]): number | undefined {
  const ids = viewport.getImageIds?.() ?? [];
  if (!ids.length) return undefined;
  return nearestPlaneIndex(stackPlanes(ids), point, viewport.getCurrentImageIdIndex());
}

export function jumpToPoint(viewport: StackViewport, point: readonly number[]): void {
  const index = nearestSlice(viewport, point);
  if (index !== undefined && index !== viewport.getCurrentImageIdIndex()) void viewport.setImageIdIndex(index);
}

/** Removes every linked-cursor mark of the page. */
export function removeLinkedCursors(): void {
  const manager = annotationApi.state.getAnnotationManager();
  for (const a of annotationApi.state.getAllAnnotations()) {
    if (a.metadata?.toolName === LINKED_CURSOR_TOOL && a.annotationUID) manager.removeAnnotation(a.annotationUID);
  }
}

type CursorState = {
  _currentCursorWorldPosition: Types.Point3 | null;
  _currentCanvasPosition: Types.Point2 | null;
  _elementWithCursor: HTMLDivElement | null;
  getActiveAnnotation(element: HTMLDivElement): ToolTypes.Annotation | null;
  updateAnnotationPosition(element: HTMLDivElement, annotation: ToolTypes.Annotation): void;
  createInitialAnnotation(world: Types.Point3, element: HTMLDivElement): void;
};

export class LinkedCursorTool extends ReferenceCursors {
  static toolName = LINKED_CURSOR_TOOL;

  constructor(props = {}) {
    super(props);
    // The cursor moves only where the user presses or drags, never with the bare pointer.
    this.mouseMoveCallback = () => false;
  }

  /** Every primary press belongs to the cursor: it has no handles to grab and nothing to cancel. */
  preMouseDownCallback = (): boolean => true;

  // Presses of other buttons look for handles under the pointer among every tool's marks.
  getHandleNearImagePoint(): undefined {
    return undefined;
  }

  isPointNearTool(): boolean {
    return false;
  }

  cancel(): void {}

  private get inner(): CursorState {
    return this as unknown as CursorState;
  }

  /** Sets the cursor at a canvas point of the viewport and brings the other viewports to it. */
  place(viewport: StackViewport, canvas: Types.Point2, others: StackViewport[], replace: boolean): Types.Point3 {
    const world = viewport.canvasToWorld(canvas);
    const s = this.inner;
    s._currentCursorWorldPosition = world;
    s._currentCanvasPosition = canvas;
    s._elementWithCursor = viewport.element;
    const existing = replace ? null : s.getActiveAnnotation(viewport.element);
    if (existing) {
      s.updateAnnotationPosition(viewport.element, existing);
    } else {
      removeLinkedCursors();
      s.createInitialAnnotation(world, viewport.element);
    }
    for (const vp of others) jumpToPoint(vp, world);
    return world;
  }

  /** Shows a point placed in the other window of the set on these viewports. */
  showFromOtherWindow(world: Types.Point3, viewports: StackViewport[]): void {
    const s = this.inner;
    s._currentCursorWorldPosition = world;
    s._currentCanvasPosition = null;
    s._elementWithCursor = null;
    for (const vp of viewports) jumpToPoint(vp, world);
    const first = viewports[0];
    if (!first) {
      removeLinkedCursors();
      return;
    }
    const existing = s.getActiveAnnotation(first.element);
    if (existing && existing.metadata?.FrameOfReferenceUID === first.getFrameOfReferenceUID()) {
      s.updateAnnotationPosition(first.element, existing);
    } else {
      removeLinkedCursors();
      s.createInitialAnnotation(world, first.element);
    }
  }
}
