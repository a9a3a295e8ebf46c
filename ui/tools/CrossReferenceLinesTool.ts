// The cross-reference lines: on every cell, the line where each other cell's
// image plane cuts it; the active cell's line is green, the others blue.
import { getEnabledElementByIds, metaData, utilities as csUtils, type Types } from '@cornerstonejs/core';
import { ReferenceLinesTool, ToolGroupManager, drawing, utilities as toolUtils } from '@cornerstonejs/tools';
import { crossSegment, planeThrough } from './crossLine';
import { filePlane, type Vec3 } from './planes';

export const CROSS_LINES_TOOL = 'CrossReferenceLines';
const SOURCE_COLOUR = 'rgb(0, 255, 0)';
const OTHER_COLOUR = 'rgb(0, 200, 255)';

type Viewport = Types.IStackViewport;

function isLocalizer(imageId: string): boolean {
  let t: unknown;
  try {
    t = (metaData.get('instance', imageId) as { ImageType?: unknown } | undefined)?.ImageType;
  } catch {
    return false;
  }
  const parts = Array.isArray(t) ? t.map(String) : typeof t === 'string' ? t.split('\\') : [];
  return parts.some((p) => p.trim().toUpperCase() === 'LOCALIZER');
}

/** What a cell needs to take part: its image data, frame of reference, camera and a plane of its own. */
function planeOf(vp: Viewport): { normal: Vec3; focal: Vec3; frame: string; imageId: string } | null {
  if (!vp?.getImageData?.()) return null;
  const imageId = vp.getCurrentImageId?.();
  const frame = vp.getFrameOfReferenceUID?.();
  const { viewPlaneNormal, focalPoint } = vp.getCamera();
  // Images without a plane in their file (US, CR, captures) get a made-up one from the library: they cut nothing.
  if (!imageId || !frame || !viewPlaneNormal || !focalPoint || !filePlane(imageId)) return null;
  return { normal: [...viewPlaneNormal] as Vec3, focal: [...focalPoint] as Vec3, frame, imageId };
}

export class CrossReferenceLinesTool extends ReferenceLinesTool {
  static toolName = CROSS_LINES_TOOL;

  constructor(props = {}) {
    super(props);
    const self = this as unknown as Record<string, unknown>;
    self.onSetToolEnabled = () => this.renderOthers(null);
    self.onSetToolConfiguration = () => this.renderOthers(null);
    self.onCameraModified = (evt: Types.EventTypes.CameraModifiedEvent) => this.renderOthers(evt.detail.viewportId);
    self.renderAnnotation = (enabled: Types.IEnabledElement, svg: unknown) => this.drawLines(enabled.viewport as Viewport, svg);
  }

  private groupViewports(): Viewport[] {
    const group = ToolGroupManager.getToolGroup(this.toolGroupId);
    return (group?.getViewportsInfo() ?? [])
      .map(({ viewportId, renderingEngineId }) => getEnabledElementByIds(viewportId, renderingEngineId)?.viewport as Viewport | undefined)
      .filter((v): v is Viewport => !!v);
  }

  private renderOthers(moved: string | null): void {
    const ids = this.groupViewports().map((v) => v.id).filter((id) => id !== moved);
    if (ids.length) toolUtils.triggerAnnotationRenderForViewportIds(ids);
  }

  private drawLines(target: Viewport, svg: unknown): boolean {
    const own = planeOf(target);
    if (!own) return false;
    const plane = planeThrough(own.normal, own.focal);
    const source = (this.configuration as { sourceViewportId?: string }).sourceViewportId;
    let drawn = false;
    for (const other of this.groupViewports()) {
      if (other.id === target.id) continue;
      const p = planeOf(other);
      if (!p || p.frame !== own.frame || isLocalizer(p.imageId)) continue;
      const corners = csUtils.getViewportImageCornersInWorld(other);
      const seg = crossSegment(plane, p.normal, corners);
      if (!seg) continue;
      const [a, b] = seg.map((w) => target.worldToCanvas(w as Types.Point3));
      if (![...a, ...b].every(Number.isFinite)) continue;
      const group = `clv-ref-${other.id}`;
      drawing.drawLine(svg as never, group, '1', a, b, { color: other.id === source ? SOURCE_COLOUR : OTHER_COLOUR, width: 1 }, `${group}-line`);
      drawn = true;
    }
    return drawn;
  }
}
