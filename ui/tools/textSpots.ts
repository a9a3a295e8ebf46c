// Whether a measurement's text may stand at a spot beside its drawing: not
// on, and no nearer, any other measurement's drawing in the same viewport.
// With no link line drawn, nearness alone tells a reader which drawing a text
// belongs to. The text placement (the patched getTextBoxCoordsCanvas) asks
// this for each spot it could use, its usual one first.
import { getEnabledElement, type Types } from '@cornerstonejs/core';
import { utilities } from '@cornerstonejs/tools';
import type { Types as ToolTypes } from '@cornerstonejs/tools';
import { measurementAnnotations } from './measurements';

type Point = readonly [number, number];
type Segment = readonly [Point, Point];
export type Box = { x: number; y: number; width: number; height: number };

/** How near (canvas px) a placement point must lie to a handle to name the annotation placed. */
const OWN_POINT_TOLERANCE = 0.5;
/** The radius (canvas px) of a probe's drawn circle around its point. */
const PROBE_RADIUS = 6;
/** Points along an ellipse's outline: fine enough for a few-pixel judgement on a screen-sized one. */
const ELLIPSE_STEPS = 64;

/** Tools whose handles come in pairs, each pair one line (not a chain through them all). */
const PAIRED = new Set(['CobbAngle', 'CTR', 'Bidirectional']);

/** The distance between a box and a point, 0 inside it. */
function boxToPoint(b: Box, [x, y]: Point): number {
  const dx = Math.max(b.x - x, x - (b.x + b.width), 0);
  const dy = Math.max(b.y - y, y - (b.y + b.height), 0);
  return Math.hypot(dx, dy);
}

/** The distance between a box and a segment, 0 when they meet. */
export function boxToSegment(b: Box, [p, q]: Segment): number {
  const n = Math.max(1, Math.ceil(Math.hypot(q[0] - p[0], q[1] - p[1]) / 2));
  let best = Infinity;
  for (let i = 0; i <= n && best > 0; i++) {
    const t = i / n;
    best = Math.min(best, boxToPoint(b, [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t]));
  }
  return best;
}

const chain = (points: Point[], closed = false): Segment[] => {
  const out: Segment[] = [];
  for (let i = 1; i < points.length; i++) out.push([points[i - 1], points[i]]);
  if (closed && points.length > 2) out.push([points[points.length - 1], points[0]]);
  return out;
};

/** An ellipse through its four handles (bottom, top, left, right), as short segments. */
function ellipseOutline([bottom, top, left, right]: Point[]): Segment[] {
  const cx = (left[0] + right[0]) / 2;
  const cy = (top[1] + bottom[1]) / 2;
  // Handles as stored after a rotation may swap sides: the half-axes are the handles' spans.
  const a = Math.hypot(right[0] - left[0], right[1] - left[1]) / 2;
  const b = Math.hypot(bottom[0] - top[0], bottom[1] - top[1]) / 2;
  const angle = Math.atan2(right[1] - left[1], right[0] - left[0]);
  const points: Point[] = [];
  for (let i = 0; i < ELLIPSE_STEPS; i++) {
    const s = (2 * Math.PI * i) / ELLIPSE_STEPS;
    const ex = a * Math.cos(s);
    const ey = b * Math.sin(s);
    points.push([cx + ex * Math.cos(angle) - ey * Math.sin(angle), cy + ex * Math.sin(angle) + ey * Math.cos(angle)]);
  }
  return chain(points, true);
}

/** A circle as short segments. */
function circle([cx, cy]: Point, r: number): Segment[] {
  const points: Point[] = [];
  for (let i = 0; i < 16; i++) points.push([cx + r * Math.cos((i * Math.PI) / 8), cy + r * Math.sin((i * Math.PI) / 8)]);
  return chain(points, true);
}

/** A deviation's line and point, with the perpendicular to its foot and the dashed extension there (as DeviationTool draws). */
function deviationSegments([a, b, p]: Point[]): Segment[] {
  const ab = [b[0] - a[0], b[1] - a[1]];
  const t = ((p[0] - a[0]) * ab[0] + (p[1] - a[1]) * ab[1]) / (ab[0] * ab[0] + ab[1] * ab[1] || 1);
  const foot: Point = [a[0] + ab[0] * t, a[1] + ab[1] * t];
  const out: Segment[] = [[a, b], [b, p], [p, foot]];
  if (t < 0 || t > 1) out.push([t < 0 ? a : b, foot]);
  return out;
}

/** What an annotation draws, in canvas px, from its stored points. */
export function drawnSegments(tool: string, handles: Point[], contour: Point[]): Segment[] {
  if (contour.length > 1) return chain(contour, tool !== 'Polyline');
  if (tool === 'Probe' && handles.length) return circle(handles[0], PROBE_RADIUS);
  if (tool === 'EllipticalROI' && handles.length === 4) return ellipseOutline(handles);
  if (PAIRED.has(tool)) {
    const out: Segment[] = [];
    for (let i = 1; i < handles.length; i += 2) out.push([handles[i - 1], handles[i]]);
    return out;
  }
  if (tool === 'Deviation' && handles.length === 3) return deviationSegments(handles);
  if (handles.length === 1) return [[handles[0], handles[0]]];
  return chain(handles);
}

/** The annotations shown in a viewport, each as its stored points (handles, outline) and drawn segments in canvas px. */
function shownDrawings(vp: Types.IViewport): { points: Point[]; segments: Segment[] }[] {
  const frame = vp.getFrameOfReferenceUID?.();
  // Measurements only: the crosshairs and reference lines keep no points of their own.
  const candidates = measurementAnnotations().filter(
    (a) =>
      a.isVisible !== false &&
      Array.isArray(a.data?.handles?.points) &&
      (!frame || !a.metadata?.FrameOfReferenceUID || a.metadata.FrameOfReferenceUID === frame),
  );
  const shown = utilities.planar.filterAnnotationsForDisplay(vp as never, candidates) as ToolTypes.Annotation[];
  const canvas = (list: Types.Point3[] | undefined): Point[] => (list ?? []).map((p) => vp.worldToCanvas(p) as unknown as Point);
  return shown.map((a) => {
    const handles = canvas(a.data?.handles?.points as Types.Point3[] | undefined);
    const contour = canvas((a.data as { contour?: { polyline?: Types.Point3[] } } | undefined)?.contour?.polyline);
    return { points: [...handles, ...contour], segments: drawnSegments(a.metadata?.toolName ?? '', handles, contour) };
  });
}

/**
 * Whether `points` (an annotation's handles and outline) are those the text is placed from: tools place from
 * their handles or their outline. The ends and the middle of the placement points tell it.
 */
function isOwn(points: Point[], placement: Point[]): boolean {
  if (!placement.length) return false;
  const probes = [placement[0], placement[Math.floor(placement.length / 2)], placement[placement.length - 1]];
  return probes.every((p) => points.some((h) => Math.abs(h[0] - p[0]) <= OWN_POINT_TOLERANCE && Math.abs(h[1] - p[1]) <= OWN_POINT_TOLERANCE));
}

/** Whether a text box at `box` stands clear of the drawings in `others`: meeting none, nearer none than its own points' outline. */
export function spotIsClear(box: Box, placement: Point[], others: Segment[][]): boolean {
  const xs = placement.map((p) => p[0]);
  const ys = placement.map((p) => p[1]);
  const dx = Math.max(Math.min(...xs) - (box.x + box.width), box.x - Math.max(...xs), 0);
  const dy = Math.max(Math.min(...ys) - (box.y + box.height), box.y - Math.max(...ys), 0);
  const own = Math.hypot(dx, dy);
  return others.every((segments) =>
    segments.every((s) => {
      const near = boxToSegment(box, s);
      return near > 0 && near >= own;
    }),
  );
}

/**
 * The placement's question: which of `boxes` (the usual spot first) may the text of the drawing placed from
 * `placement` take in `element`'s viewport; -1 when none is clear.
 */
export function pickTextSpot(element: HTMLDivElement, placement: Point[], boxes: Box[]): number {
  const vp = getEnabledElement(element)?.viewport;
  if (!vp) return 0;
  const points = placement.filter(Boolean);
  const others = shownDrawings(vp as unknown as Types.IViewport)
    .filter((d) => !isOwn(d.points, points))
    .map((d) => d.segments);
  if (!others.length) return 0;
  return boxes.findIndex((box) => spotIsClear(box, points, others));
}

type Placement = { pickSpot?: typeof pickTextSpot };
(utilities.drawing.getTextBoxCoordsCanvas as unknown as Placement).pickSpot = pickTextSpot;
