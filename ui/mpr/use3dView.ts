// The 3D view: made on the first switch to 3D after the volume is shown
// (once per start of MPR), its preset applied on every change, its reset
// camera and saved views kept until MPR ends.
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { Types } from '@cornerstonejs/core';
import { countUsage } from '../app/viewerHooks';
import { imagingEngine } from '../viewer/engine';
import { applyPreset3d, camera3d, make3d, restoreCamera, type Camera, type SavedView } from './view3d';

class ViewClosed extends Error {}

/** Resolves once the frame being prepared now has been painted. */
const afterPaint = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));

export interface View3d {
  viewport: Types.IVolumeViewport | null;
  /** From the first switch to 3D until the view is there (or failed). */
  building: boolean;
  saved: SavedView[];
  save(): void;
  restore(view: SavedView): void;
  reset(): void;
}

export function use3dView(
  shown: boolean,
  volumeId: string | null,
  element: RefObject<HTMLDivElement | null>,
  preset: string,
  setPreset: (name: string) => void,
  onNote: (text: string) => void,
): View3d {
  const [viewport, setViewport] = useState<Types.IVolumeViewport | null>(null);
  const [started, setStarted] = useState(false);
  const [failed, setFailed] = useState(false);
  // From the very render that first shows 3D, so no frame shows its controls early.
  const building = (shown || started) && !!volumeId && !viewport && !failed;
  const [saved, setSaved] = useState<SavedView[]>([]);
  const resetCamera = useRef<Camera | null>(null);
  const tried = useRef(false);
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);

  useEffect(() => {
    if (!shown || !volumeId || tried.current || !element.current) return;
    tried.current = true;
    countUsage('mpr.3d');
    setStarted(true);
    const el = element.current;
    // Making the view holds the page for seconds on a large series: its
    // building note is painted first.
    afterPaint()
      .then(() => {
        if (gone.current) throw new ViewClosed();
        return make3d(imagingEngine(), el, volumeId, preset);
      })
      .then(({ viewport: vp, reset }) => {
        if (gone.current) return;
        resetCamera.current = reset;
        setViewport(vp);
      })
      .catch((e: unknown) => {
        if (gone.current || e instanceof ViewClosed) return;
        setFailed(true);
        onNote(`แสดง 3D ไม่ได้: ${e instanceof Error ? e.message : String(e)}`);
      });
    // The preset at the moment of making; later changes go through the effect below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, volumeId]);

  useEffect(() => {
    if (viewport) applyPreset3d(viewport, preset);
  }, [viewport, preset]);

  return {
    viewport,
    building,
    saved,
    save: () => {
      if (viewport) setSaved((list) => [...list, { preset, camera: camera3d(viewport) }]);
    },
    restore: (view) => {
      if (!viewport) return;
      setPreset(view.preset);
      applyPreset3d(viewport, view.preset);
      restoreCamera(viewport, view.camera);
    },
    reset: () => {
      if (viewport && resetCamera.current) restoreCamera(viewport, resetCamera.current);
    },
  };
}
