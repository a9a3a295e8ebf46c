// The 3D view's long tasks, the turning movie and the STL surface, with the
// busy record the view shows over itself while they run.
import { useRef, useState } from 'react';
import type { Types } from '@cornerstonejs/core';
import { saveFileAs } from '../app/saveFiles';
import { countUsage } from '../app/viewerHooks';
import { MovieCancelled } from '../export/movie';
import { MOVIE_FRAMES, STL_OPTIONS, type StlKey } from './tables';
import { turningMovie } from './turnMovie';

export interface Busy {
  label: string;
  done?: number;
  total?: number;
  cancel?: () => void;
}

/** So the busy text is painted before the surface work starts. */
const PAINT_MS = 60;
const MB = 1_000_000;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function stlSavedText(triangles: number, bytes: number): string {
  return `บันทึก STL แล้ว: ${triangles.toLocaleString()} สามเหลี่ยม · ${(bytes / MB).toFixed(1)} MB`;
}

export function useMprActions(viewport: Types.IVolumeViewport | null, volumeId: string | null, modality: string, onNote: (text: string) => void) {
  const [busy, setBusy] = useState<Busy | null>(null);
  const running = useRef(false);
  const base = modality || 'image';

  const movie = async () => {
    if (!viewport || running.current) return;
    running.current = true;
    let cancelled = false;
    const cancel = () => {
      cancelled = true;
    };
    setBusy({ label: 'กำลังสร้างวิดีโอ', done: 0, total: MOVIE_FRAMES, cancel });
    try {
      const blob = await turningMovie(viewport, (done, total) => setBusy({ label: 'กำลังสร้างวิดีโอ', done, total, cancel }), () => cancelled);
      setBusy(null);
      if (await saveFileAs(`${base}-3d-rotation.mp4`, blob, { name: 'MP4 video', extensions: ['mp4'] })) onNote('บันทึกวิดีโอ 3D แล้ว');
    } catch (e) {
      if (!(e instanceof MovieCancelled)) onNote(`บันทึกวิดีโอไม่ได้: ${messageOf(e)}`);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const stl = async (key: StlKey) => {
    const option = STL_OPTIONS.find((o) => o.key === key);
    if (!option || !volumeId || running.current) return;
    running.current = true;
    countUsage('use.export-stl');
    const abort = new AbortController();
    setBusy({ label: 'กำลังสร้างพื้นผิว 3D (STL)…', cancel: () => abort.abort() });
    try {
      await new Promise((r) => setTimeout(r, PAINT_MS));
      const { volumeToStl, SurfaceCancelled } = await import('./stlExport');
      let result;
      try {
        result = await volumeToStl(volumeId, option.iso, abort.signal);
      } catch (e) {
        if (e instanceof SurfaceCancelled) return;
        throw e;
      }
      setBusy(null);
      if (await saveFileAs(`${base}-${key}.stl`, result.bytes, { name: 'STL surface', extensions: ['stl'] })) {
        onNote(stlSavedText(result.triangles, result.bytes.byteLength));
      }
    } catch (e) {
      onNote(`สร้าง STL ไม่ได้: ${messageOf(e)}`);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  return { busy, movie, stl };
}
