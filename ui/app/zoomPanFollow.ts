// Zoom and pan following between stack viewports, in the window (Sync view's
// synchronizer) and from the partner window. A follower is drawn again only
// when its camera really changed: each image of a scroll changes the lead's
// camera several times (a reset, then its zoom and pan put back) while its
// zoom and pan end as they were, and each needless draw of a cell costs a
// whole copy of the GL canvas.
import { getRenderingEngine, type StackViewport, type Types } from '@cornerstonejs/core';

/** The camera fields zoom and pan write. */
function cameraKey(vp: StackViewport): string {
  const c = vp.getCamera();
  return JSON.stringify([c.parallelScale, c.focalPoint, c.position]);
}

/**
 * Gives a viewport a zoom and a pan (canvas pixels) and answers whether its
 * camera changed. The engine's own setters leave a camera as it is when it
 * already has the zoom, or the pan to within a pixel.
 */
export function takeZoomPan(vp: StackViewport, zoom: number, pan: Types.Point2): boolean {
  const before = cameraKey(vp);
  vp.setZoom(zoom);
  vp.setPan(pan);
  return cameraKey(vp) !== before;
}

/** Each follower written since the last check, with its camera before the first write. */
const written = new Map<string, { engineId: string; before: string }>();

/**
 * Draws the followers whose camera differs from what it was before this
 * task's writes. The engine draws at the next frame anyway, so a draw asked
 * for at the end of the task shows the same camera as one asked for at each write.
 */
function drawChanged(): void {
  const followers = [...written];
  written.clear();
  for (const [viewportId, { engineId, before }] of followers) {
    const vp = getRenderingEngine(engineId)?.getViewport(viewportId) as StackViewport | undefined;
    if (vp && cameraKey(vp) !== before) vp.render();
  }
}

/**
 * The zoom/pan synchronizer's callback. It writes the follower as
 * cornerstone3D's own does for stack viewports (the lead's zoom, then its pan,
 * at each of the lead's camera events, so the cameras go through the same
 * states), but leaves the draw to the end of the task, and to a camera that
 * changed over it.
 */
export function followZoomPan(_sync: unknown, source: Types.IViewportId, target: Types.IViewportId): void {
  const engine = getRenderingEngine(target.renderingEngineId);
  if (!engine) throw new Error(`No RenderingEngine for Id: ${target.renderingEngineId}`);
  const lead = engine.getViewport(source.viewportId) as StackViewport | undefined;
  const follower = engine.getViewport(target.viewportId) as StackViewport | undefined;
  if (!lead || !follower) return;
  if (!written.size) queueMicrotask(drawChanged);
  if (!written.has(follower.id)) written.set(follower.id, { engineId: target.renderingEngineId, before: cameraKey(follower) });
  follower.setZoom(lead.getZoom());
  follower.setPan(lead.getPan());
}
