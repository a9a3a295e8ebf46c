// Keeps each plane's overlay texts current: refreshed on camera and VOI
// changes of that plane, and once when the volume is shown.
import { useEffect, useState } from 'react';
import { Enums, type Types } from '@cornerstonejs/core';
import { naturalOf } from '../tools/view';
import { imagingEngine } from '../viewer/engine';
import { stackPlanes } from '../tools/planes';
import { EMPTY_OVERLAY, planeOverlay, type PlaneOverlay, type StackNumbers } from './planeOverlay';
import { PLANES, planeViewportId, type PlaneKey } from './tables';

type Overlays = Record<PlaneKey, PlaneOverlay>;
const EMPTY: Overlays = { axial: EMPTY_OVERLAY, coronal: EMPTY_OVERLAY, sagittal: EMPTY_OVERLAY };
const EVENTS = [Enums.Events.CAMERA_MODIFIED, Enums.Events.VOI_MODIFIED, Enums.Events.IMAGE_RENDERED];

/** `imageIds`: the series as its cell stacks it, whose numbers the plane facing its images takes. */
export function usePlaneOverlays(volumeId: string | null, imageIds: readonly string[]): Overlays {
  const [overlays, setOverlays] = useState<Overlays>(EMPTY);
  useEffect(() => {
    if (!volumeId) return;
    const engine = imagingEngine();
    const meta = imageIds[0] ? naturalOf(imageIds[0]) : {};
    const stack: StackNumbers = { planes: stackPlanes(imageIds), count: imageIds.length };
    const off: (() => void)[] = [];
    const refresh = (key: PlaneKey) => {
      const vp = engine.getViewport(planeViewportId(key)) as Types.IVolumeViewport | undefined;
      if (!vp) return;
      const next = planeOverlay(vp, meta, stack);
      setOverlays((o) => (JSON.stringify(o[key]) === JSON.stringify(next) ? o : { ...o, [key]: next }));
    };
    for (const p of PLANES) {
      const vp = engine.getViewport(planeViewportId(p.key));
      if (!vp) continue;
      const handler = () => refresh(p.key);
      for (const ev of EVENTS) vp.element.addEventListener(ev, handler);
      off.push(() => EVENTS.forEach((ev) => vp.element.removeEventListener(ev, handler)));
      refresh(p.key);
    }
    return () => off.forEach((f) => f());
  }, [volumeId, imageIds]);
  return overlays;
}
