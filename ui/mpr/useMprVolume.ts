// Builds the planes and their volume when the view mounts (and again when
// the series changes), and tears everything down when it goes.
import { useEffect, useState, type RefObject } from 'react';
import { Enums, setVolumesForViewports, type Types } from '@cornerstonejs/core';
import { imagingEngine } from '../viewer/engine';
import type { SeriesGroup } from '../viewer/records';
import { destroyMprGroups, makePlaneGroup } from './planeTools';
import type { VoiRange } from './session';
import { PLANES, VIEWPORT_3D, planeViewportId, type PlaneKey } from './tables';
import { createVolume, max3dTextureSize, nextVolumeId, planSeriesVolume, removeVolume } from './volume';

export type PlaneElements = Record<PlaneKey, RefObject<HTMLDivElement | null>>;

export interface VolumeCallbacks {
  onReady(): void;
  onError(text: string): void;
  onNote(text: string): void;
}

export function planeViewports(): Types.IVolumeViewport[] {
  const engine = imagingEngine();
  return PLANES.map((p) => engine.getViewport(planeViewportId(p.key)) as Types.IVolumeViewport | undefined).filter(
    (v): v is Types.IVolumeViewport => !!v,
  );
}

function enablePlanes(elements: PlaneElements): void {
  const engine = imagingEngine();
  for (const p of PLANES) {
    const element = elements[p.key].current;
    if (!element) throw new Error('no element');
    engine.enableElement({
      viewportId: planeViewportId(p.key),
      type: Enums.ViewportType.ORTHOGRAPHIC,
      element,
      defaultOptions: { orientation: p.orientation, background: [0, 0, 0] as Types.Point3 },
    });
  }
}

/** Ends the views in the order they were made; errors of half-made views are ignored. */
function teardown(volumeId: string | null): void {
  const engine = imagingEngine();
  destroyMprGroups();
  for (const id of [VIEWPORT_3D, ...PLANES.map((p) => planeViewportId(p.key))]) {
    try {
      if (engine.getViewport(id)) engine.disableElement(id);
    } catch {
      // Already disabled.
    }
  }
  removeVolume(volumeId);
}

export function applyVoi(voi: VoiRange): void {
  if (!voi) return;
  for (const vp of planeViewports()) vp.setProperties({ voiRange: { lower: voi.lower, upper: voi.upper } });
}

export function useMprVolume(series: SeriesGroup, voi: VoiRange, elements: PlaneElements, cb: VolumeCallbacks): { volumeId: string | null; building: boolean } {
  const [volumeId, setVolumeId] = useState<string | null>(null);
  const [building, setBuilding] = useState(true);
  useEffect(() => {
    let closed = false;
    let made: string | null = null;
    setBuilding(true);
    setVolumeId(null);
    const build = async () => {
      enablePlanes(elements);
      const plan = planSeriesVolume(series.imageIds, max3dTextureSize(planeViewportId(PLANES[0].key)));
      if (typeof plan === 'string') throw new Error(plan);
      const id = nextVolumeId();
      made = id;
      const volume = await createVolume(id, plan.imageIds);
      if (closed) return;
      (volume as unknown as { load(): void }).load();
      const engine = imagingEngine();
      await setVolumesForViewports(engine, [{ volumeId: id }], PLANES.map((p) => planeViewportId(p.key)));
      if (closed) return;
      // The tools join once the planes hold the volume: before, the crosshairs
      // would recompute their centre at each camera the volume's arrival sets.
      makePlaneGroup();
      applyVoi(voi);
      engine.renderViewports(PLANES.map((p) => planeViewportId(p.key)));
      setVolumeId(id);
      setBuilding(false);
      if (plan.note) cb.onNote(plan.note);
      cb.onReady();
    };
    build().catch((e: unknown) => {
      if (closed) return;
      setBuilding(false);
      cb.onError(`ทำ MPR ไม่ได้: ${e instanceof Error ? e.message : String(e)}`);
    });
    return () => {
      closed = true;
      teardown(made);
    };
    // The build follows the series; VOI and callbacks are read at build time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [series.key]);
  return { volumeId, building };
}
