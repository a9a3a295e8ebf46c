// The planes' primary-button tool (crosshairs or the selected tool) and the
// slab mode, applied whenever they change while the volume is shown.
import { useEffect } from 'react';
import { ToolGroupManager } from '@cornerstonejs/tools';
import { imagingEngine } from '../viewer/engine';
import { CROSSHAIRS, applyMprTool } from './planeTools';
import { PLANE_GROUP, PLANES, planeViewportId, slabRow, type SlabKey } from './tables';
import { planeViewports } from './useMprVolume';

export function useMprToolSwitch(ready: boolean, crosshair: boolean, tool: string): void {
  useEffect(() => {
    // The crosshairs take over only once the volume is shown.
    if (crosshair && !ready) return;
    applyMprTool(crosshair, tool);
  }, [ready, crosshair, tool]);
}

export function applySlab(mode: SlabKey, thickness: number): void {
  const blend = slabRow(mode).blend;
  for (const vp of planeViewports()) {
    vp.setBlendMode(blend);
    if (mode === 'normal') vp.resetSlabThickness();
    else vp.setSlabThickness(thickness);
  }
  imagingEngine().renderViewports(PLANES.map((p) => planeViewportId(p.key)));
}

export function useSlab(ready: boolean, mode: SlabKey, thickness: number): void {
  useEffect(() => {
    if (ready) applySlab(mode, thickness);
  }, [ready, mode, thickness]);
}

/** Planes back to their table orientations, cameras and crosshairs reset, the slab applied again. */
export function resetPlanes(mode: SlabKey, thickness: number): void {
  for (const p of PLANES) {
    const vp = imagingEngine().getViewport(planeViewportId(p.key)) as ReturnType<typeof planeViewports>[number] | undefined;
    if (!vp) continue;
    vp.setOrientation(p.orientation);
    vp.resetCamera();
  }
  const crosshairs = ToolGroupManager.getToolGroup(PLANE_GROUP)?.getToolInstance(CROSSHAIRS) as { resetCrosshairs?: () => void } | undefined;
  crosshairs?.resetCrosshairs?.();
  imagingEngine().render();
  applySlab(mode, thickness);
}
