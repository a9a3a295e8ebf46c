// Lends the window's commands (W/L, the W/L dialog, measurement deletion,
// tool changes) to the planes while the view is mounted.
import { useEffect } from 'react';
import type { StackViewport, Types } from '@cornerstonejs/core';
import { cancelDrawing } from '../tools/measurements';
import { applyWindow, currentWindow } from '../tools/view';
import { deletePlaneMeasurements } from './planeMeasurements';
import { setMprController } from './session';
import { planeViewports } from './useMprVolume';

export function useMprController(mode: 'planes' | '3d'): void {
  useEffect(() => {
    // The planes' VOI calls need only properties and render, common to both viewport kinds.
    const asStack = (vp: unknown) => vp as StackViewport;
    setMprController({
      applyWindow: (ww, wl) => planeViewports().forEach((vp) => applyWindow(asStack(vp), ww, wl)),
      window: () => {
        const axial = planeViewports()[0];
        return axial ? currentWindow(asStack(axial)) : null;
      },
      deleteMeasurements: () => (mode === '3d' ? { removed: 0, left: 0 } : deletePlaneMeasurements(planeViewports())),
      cancelDrawing: () => planeViewports().forEach((vp) => cancelDrawing(vp as unknown as Types.IViewport)),
    });
    return () => setMprController(null);
  }, [mode]);
}
