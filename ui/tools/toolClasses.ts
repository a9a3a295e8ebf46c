// The page's own measuring tools, each a cornerstone3D tool class with the one
// thing this viewer needs changed; the maths and texts are in measureText.
import { cache, getEnabledElement, metaData, type Types } from '@cornerstonejs/core';
import {
  AngleTool,
  CobbAngleTool,
  EllipticalROITool,
  Enums as ToolEnums,
  PlanarFreehandROITool,
  ProbeTool,
  SplineROITool,
  WindowLevelTool,
  annotation as annotationApi,
  drawing,
  utilities as toolUtils,
} from '@cornerstonejs/tools';
import { baseId } from '../viewer/text';
import {
  contourStats,
  contourTextLines,
  ctrRatio,
  ctrTextLines,
  deviationFoot,
  deviationTextLines,
  ellipseCornerHandles,
  gentleMultiplier,
  isApView,
  lengthTextLines,
  pixelAt,
  probeTextLines,
  type Vec2,
  type Vec3,
} from './measureText';

/** The smallest angle that still makes the base classes draw their text box. */
const TINY_ANGLE = 2 ** -52;

type Loose = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
type TargetImage = Loose & { imageData: { worldToIndex(p: Types.Point3): Types.Point3 } };

const { getCalibratedLengthUnitsAndScale, triggerAnnotationRenderForViewportIds } = toolUtils;
const { ChangeTypes } = ToolEnums;

function naturalized(imageId: string | undefined): Loose {
  if (!imageId) return {};
  return (metaData.get('naturalized', baseId(imageId)) as Loose | undefined) ?? {};
}

function imageIdOfTarget(targetId: string): string | undefined {
  return targetId.startsWith('imageId:') ? targetId.slice('imageId:'.length) : undefined;
}

/** Calibrated length from index point a to b, and its unit, for a target image. */
function indexLength(image: TargetImage, a: Types.Point3, b: Types.Point3): { length: number; unit: string } {
  const c = getCalibratedLengthUnitsAndScale(image as never, [a, b] as never) as { unit: string; scale: number; scaleY?: number };
  const sx = c.scale || 1;
  const sy = c.scaleY || sx;
  return { length: Math.hypot((b[0] - a[0]) / sx, (b[1] - a[1]) / sy), unit: c.unit };
}

// ---- window/level --------------------------------------------------------------

/** A narrow window moves in small steps, never below a twentieth of the standard step. */
export class GentleWindowLevelTool extends WindowLevelTool {
  static toolName = 'WindowLevel';

  _getMultiplierFromDynamicRange(viewport: Loose, volumeId?: string): number {
    const base = (WindowLevelTool.prototype as unknown as Loose)._getMultiplierFromDynamicRange.call(this, viewport, volumeId);
    const range = viewport.getProperties?.()?.voiRange as { lower: number; upper: number } | undefined;
    return gentleMultiplier(base, range ? range.upper - range.lower : undefined);
  }
}

// ---- ellipse drawn corner to corner --------------------------------------------

export class CornerEllipticalROITool extends EllipticalROITool {
  static toolName = 'EllipticalROI';

  constructor(toolProps = {}) {
    super(toolProps);
    const self = this as unknown as Loose;
    self._dragDrawCallback = (evt: Loose) => {
      self.isDrawing = true;
      const { element, currentPoints } = evt.detail;
      const { viewport } = getEnabledElement(element)!;
      const { annotation, viewportIdsToRender, centerWorld, newAnnotation } = self.editData;
      self.createMemo?.(element, annotation, { newAnnotation });
      const press = viewport.worldToCanvas(centerWorld) as Vec2;
      const pointer = currentPoints.canvas as Vec2;
      annotation.data.handles.points = ellipseCornerHandles(press, pointer).map((p) => viewport.canvasToWorld(p as Types.Point2));
      annotation.invalidated = true;
      self.editData.hasMoved = true;
      triggerAnnotationRenderForViewportIds(viewportIdsToRender);
      annotationApi.state.triggerAnnotationModified(annotation, element, ChangeTypes.HandlesUpdated);
    };
  }
}

// ---- probe ---------------------------------------------------------------------

export class ValueProbeTool extends ProbeTool {
  static toolName = 'Probe';

  _calculateCachedStats(annotation: Loose, renderingEngine: unknown, enabledElement: unknown, changeType?: unknown): Loose {
    const stats = (ProbeTool.prototype as unknown as Loose)._calculateCachedStats.call(this, annotation, renderingEngine, enabledElement, changeType) as Loose;
    for (const [targetId, entry] of Object.entries(stats ?? {})) {
      const e = entry as Loose;
      if (!targetId.startsWith('imageId:') || !e?.index || e.value !== undefined) continue;
      const v = voxelValue(imageIdOfTarget(targetId)!, e.index as number[]);
      if (v !== undefined) e.value = v;
    }
    return stats;
  }
}

function voxelValue(imageId: string, index: number[]): number | undefined {
  const image = cache.getImage(imageId) as Loose | undefined;
  if (!image) return undefined;
  const vm = image.voxelManager as Loose | undefined;
  if (vm?.getAtIJK) {
    const v = vm.getAtIJK(Math.round(index[0]), Math.round(index[1]), 0);
    if (typeof v === 'number') return v;
  }
  const pixels = image.getPixelData?.() as ArrayLike<number> | undefined;
  return pixels ? pixelAt(pixels, image.columns, image.rows, index[0], index[1]) : undefined;
}

export function probeLines(data: Loose, targetId: string): string[] | undefined {
  const s = data.cachedStats?.[targetId];
  return s ? probeTextLines(s.value, s.modalityUnit) : undefined;
}

// ---- length --------------------------------------------------------------------

export function lengthLines(data: Loose, targetId: string): string[] | undefined {
  const s = data.cachedStats?.[targetId];
  return s ? lengthTextLines(s.length, s.unit, data.label || undefined) : undefined;
}

// ---- cardiothoracic ratio ------------------------------------------------------

export class CTRTool extends CobbAngleTool {
  static toolName = 'CTR';

  constructor(toolProps = {}) {
    super(toolProps, {
      supportedInteractionTypes: ['Mouse', 'Touch'],
      configuration: { shadow: true, preventHandleOutsideImage: false, showArcLines: false, getTextLines: ctrLines },
    });
  }

  _calculateCachedStats(annotation: Loose, renderingEngine: unknown, enabledElement: unknown): Loose {
    const stats = (CobbAngleTool.prototype as unknown as Loose)._calculateCachedStats.call(this, annotation, renderingEngine, enabledElement) as Loose;
    const points = annotation.data.handles.points as Vec3[];
    if (points.length !== 4) return stats;
    const ratio = ctrRatio(points);
    const ap = isApView(naturalized(annotation.metadata?.referencedImageId).ViewPosition);
    for (const entry of Object.values(annotation.data.cachedStats ?? {})) {
      const e = entry as Loose;
      e.ctr = ratio;
      e.ap = ap;
      if (!e.angle) e.angle = TINY_ANGLE;
    }
    return stats;
  }
}

function ctrLines(data: Loose, targetId: string): string[] | undefined {
  const s = data.cachedStats?.[targetId];
  return s ? ctrTextLines(s.ctr, !!s.ap) : undefined;
}

// ---- polygon and polyline ------------------------------------------------------

export class PolygonTool extends SplineROITool {
  static toolName = 'Polygon';

  constructor(toolProps = {}) {
    super(toolProps);
    const self = this as unknown as Loose;
    self._calculateCachedStats = (annotation: Loose, element: HTMLDivElement) => this.contourCachedStats(annotation, element);
    // Straight segments are cheap: no throttling.
    self._throttledCalculateCachedStats = self._calculateCachedStats;
    const renderStats = self._renderStats as (a: Loose, e: unknown, s: unknown) => void;
    self._renderStats = (annotation: Loose, enabledElement: unknown, svg: unknown) => {
      const spline = annotation.data?.spline?.instance as Loose | undefined;
      if (!spline) return renderStats(annotation, enabledElement, svg);
      const was = spline.closed;
      spline.closed = true;
      try {
        renderStats(annotation, enabledElement, svg);
      } finally {
        spline.closed = was;
      }
    };
  }

  contourCachedStats(annotation: Loose, element: HTMLDivElement): Loose | undefined {
    const data = annotation.data;
    const polyline = (data.contour?.polyline?.length ? data.contour.polyline : data.handles.points) as Types.Point3[];
    if (!polyline || polyline.length < 2) return undefined;
    const closed = !!data.contour?.closed;
    const self = this as unknown as Loose;
    for (const targetId of Object.keys(data.cachedStats)) {
      const image = self.getTargetImageData(targetId) as TargetImage | undefined;
      if (!image) continue;
      const index = polyline.map((p) => image.imageData.worldToIndex(p));
      const c = getCalibratedLengthUnitsAndScale(image as never, index as never) as { unit: string; areaUnit: string; scale: number; scaleY?: number };
      const s = contourStats(index.map((p) => [p[0], p[1]] as Vec2), closed, { scale: c.scale, scaleY: c.scaleY ?? c.scale });
      if (!s) continue;
      data.cachedStats[targetId] = {
        closed,
        length: s.length,
        unit: c.unit,
        ...(closed ? { area: s.area } : {}),
        areaUnit: c.areaUnit,
      };
    }
    if (annotation.invalidated) {
      annotation.invalidated = false;
      const enabled = getEnabledElement(element);
      if (enabled) self.triggerAnnotationModified?.(annotation, enabled, ChangeTypes.StatsUpdated);
    }
    return data.cachedStats;
  }
}

export class PolylineTool extends PolygonTool {
  static toolName = 'Polyline';
}

export function contourLines(data: Loose, targetId: string): string[] | undefined {
  return contourTextLines(data.cachedStats?.[targetId]);
}

// ---- pencil --------------------------------------------------------------------

export class PencilTool extends PlanarFreehandROITool {
  static toolName = 'Pencil';
}

// ---- deviation from a line -----------------------------------------------------

export class DeviationTool extends AngleTool {
  static toolName = 'Deviation';

  constructor(toolProps = {}) {
    super(toolProps);
    const self = this as unknown as Loose;
    const base = self.renderAnnotation as (e: Loose, s: Loose) => boolean;
    self.renderAnnotation = (enabledElement: Loose, svg: Loose) => {
      const rendered = base(enabledElement, svg);
      this.drawPerpendiculars(enabledElement, svg);
      return rendered;
    };
  }

  _calculateCachedStats(annotation: Loose, _renderingEngine: unknown, enabledElement: Loose): Loose | undefined {
    const data = annotation.data;
    if (data.handles.points.length !== 3) return undefined;
    const [a, b, p] = data.handles.points as Types.Point3[];
    const self = this as unknown as Loose;
    for (const targetId of Object.keys(data.cachedStats)) {
      const image = self.getTargetImageData(targetId) as TargetImage | undefined;
      if (!image) continue;
      const { foot } = deviationFoot(a, b, p);
      const { length, unit } = indexLength(image, image.imageData.worldToIndex(p), image.imageData.worldToIndex(foot as Types.Point3));
      data.cachedStats[targetId] = { deviation: length, unit, angle: TINY_ANGLE };
    }
    const invalidated = annotation.invalidated;
    annotation.invalidated = false;
    if (invalidated) annotationApi.state.triggerAnnotationModified(annotation as never, enabledElement.viewport.element, ChangeTypes.StatsUpdated);
    return data.cachedStats;
  }

  private drawPerpendiculars(enabledElement: Loose, svg: Loose): void {
    const { viewport } = enabledElement;
    const self = this as unknown as Loose;
    const list = (annotationApi.state.getAnnotations(self.getToolName(), viewport.element) ?? []) as Loose[];
    const shown = self.filterInteractableAnnotationsForElement?.(viewport.element, list) ?? list;
    for (const annotation of shown as Loose[]) {
      const points = annotation.data?.handles?.points as Types.Point3[] | undefined;
      if (!points || points.length !== 3 || annotation.isVisible === false) continue;
      const uid = annotation.annotationUID as string;
      const style = (self.getAnnotationStyle?.({
        annotation,
        styleSpecifier: { toolGroupId: self.toolGroupId, toolName: self.getToolName(), viewportId: viewport.id, annotationUID: uid },
      }) ?? {}) as Loose;
      const color = style.color ?? 'rgb(255, 255, 0)';
      const width = style.lineWidth ?? '2';
      const c = points.map((q) => viewport.worldToCanvas(q) as Types.Point2);
      const { t, foot } = deviationFoot(c[0], c[1], c[2]);
      const f = foot as Types.Point2;
      drawing.drawLine(svg as never, uid, 'perpendicular', c[2], f, { color, width });
      if (t < 0 || t > 1) {
        drawing.drawLine(svg as never, uid, 'extension', t < 0 ? c[0] : c[1], f, { color, width: '1', lineDash: '4,4' });
      }
      drawing.drawLine(svg as never, uid, '2', c[1], c[2], { color, width, lineDash: '1,6', strokeOpacity: '0.5' } as never);
    }
  }
}

export function deviationLines(data: Loose, targetId: string): string[] | undefined {
  const s = data.cachedStats?.[targetId];
  return s ? deviationTextLines(s.deviation, s.unit) : undefined;
}
