// The bleed-volume click tool: a press on an image measures the bleed there,
// unless it lands on a handle of a drawing (which the other tools then edit).
import { getEnabledElement, type StackViewport, type Types } from '@cornerstonejs/core';
import { BaseTool, type Types as ToolTypes } from '@cornerstonejs/tools';
import { pressNearHandle } from '../tools/pressGuard';
import { reportToolStatus } from '../tools/registry';
import { bleedResultText, measureBleed } from './measureBleed';
import { BLEED_TEXT } from './texts';

export class BleedVolumeTool extends BaseTool {
  static toolName = 'BleedVolume';
  private busy = false;

  constructor(toolProps = {}) {
    super(toolProps, { supportedInteractionTypes: ['Mouse'], configuration: {} });
  }

  preMouseDownCallback = (evt: ToolTypes.EventTypes.MouseDownActivateEventType): boolean => {
    const { element, currentPoints } = evt.detail;
    const vp = getEnabledElement(element)?.viewport as StackViewport | undefined;
    if (!vp || typeof vp.getImageIds !== 'function' || pressNearHandle(vp, currentPoints.canvas)) return false;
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
