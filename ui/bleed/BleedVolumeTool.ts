// The bleed-volume click tool: a press on an image measures the bleed there,
// unless it lands on a handle of a drawing (which the other tools then edit).
import { getEnabledElement, type StackViewport, type Types } from '@cornerstonejs/core';
import { BaseTool, annotation as annotationApi, type Types as ToolTypes } from '@cornerstonejs/tools';
import { reportToolStatus } from '../tools/registry';
import { bleedResultText, measureBleed } from './measureBleed';
import { BLEED_TEXT } from './texts';

/** A press this close to a drawing's handle, in canvas pixels, belongs to that drawing. */
const HANDLE_PX = 8;

/** Whether a canvas point lies near a handle of any drawing on the viewport's current image. */
export function nearHandle(vp: StackViewport, canvas: Types.Point2): boolean {
  const imageId = vp.getCurrentImageId();
  if (!imageId) return false;
  for (const a of annotationApi.state.getAllAnnotations() as ToolTypes.Annotation[]) {
    if (a.metadata?.referencedImageId !== imageId || a.isVisible === false) continue;
    for (const p of (a.data?.handles?.points ?? []) as Types.Point3[]) {
      const c = vp.worldToCanvas(p);
      if (Math.hypot(c[0] - canvas[0], c[1] - canvas[1]) <= HANDLE_PX) return true;
    }
  }
  return false;
}

export class BleedVolumeTool extends BaseTool {
  static toolName = 'BleedVolume';
  private busy = false;

  constructor(toolProps = {}) {
    super(toolProps, { supportedInteractionTypes: ['Mouse'], configuration: {} });
  }

  preMouseDownCallback = (evt: ToolTypes.EventTypes.MouseDownActivateEventType): boolean => {
    const { element, currentPoints } = evt.detail;
    const vp = getEnabledElement(element)?.viewport as StackViewport | undefined;
    if (!vp || typeof vp.getImageIds !== 'function' || nearHandle(vp, currentPoints.canvas as Types.Point2)) return false;
    if (this.busy) return true;
    this.busy = true;
    void measureBleed(vp, currentPoints.world as Types.Point3, reportToolStatus)
      .then(
        (r) => reportToolStatus(typeof r === 'string' ? r : bleedResultText(r)),
        (e) => reportToolStatus(BLEED_TEXT.failed(e instanceof Error ? e.message : String(e))),
      )
      .finally(() => {
        this.busy = false;
      });
    return true;
  };
}
