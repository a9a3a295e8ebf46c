// What the display switches do to the window: overlay planes are written into
// (or taken out of) every cached image and every shown viewport is refreshed;
// measurements are shown or hidden on every image.
import { getRenderingEngines, type StackViewport } from '@cornerstonejs/core';
import { refreshOverlayView, setOverlaysShown } from '../viewer/loader';
import { getDisplay, subscribeDisplay, type Display } from '../tools/display';
import { showMeasurements } from '../tools/measurements';

function viewports(): StackViewport[] {
  return (getRenderingEngines() ?? []).flatMap((e) => e.getViewports() as StackViewport[]);
}

export function showOverlayPlanes(on: boolean): void {
  setOverlaysShown(on);
  for (const vp of viewports()) {
    try {
      refreshOverlayView(vp as never);
    } catch {
      // A viewport between stacks has nothing to refresh.
    }
  }
}

/** Follows the switches from now on; answers the function that stops following. */
export function followDisplaySwitches(): () => void {
  let last: Display = getDisplay();
  return subscribeDisplay(() => {
    const next = getDisplay();
    if (next.overlays !== last.overlays) showOverlayPlanes(next.overlays);
    if (next.measurements !== last.measurements) showMeasurements(next.measurements);
    last = next;
  });
}
