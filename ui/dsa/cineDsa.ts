// The window's cine and DSA: at most one of each, both on a cell of the main
// component. The toolbar, the keys and the cell bars call these commands; the
// cells show the bars from the state they answer.
import type { StackViewport } from '@cornerstonejs/core';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { countUsage, setViewerHooks } from '../app/viewerHooks';
import type { ViewerState } from '../app/viewerState';
import { assignSeries, type CellModel, type SlotSeries } from '../viewer/cells';
import { cinePlaying, startWindowCine, stepWindowCine, stopWindowCine, subscribeCine } from './cinePlayer';
import type { DsaAction } from './DsaBar';
import { clearDsa, dsaEntry, dsaSeriesIds, endDsa, findDsaShift, updateDsa } from './dsaLoader';

export interface DsaState {
  cell: number;
  /** The series the derived one replaced. */
  original: SlotSeries;
  /** Key of the derived series. */
  shown: string;
  /** The file's frames in series order. */
  frames: string[];
  mask: number;
  dx: number;
  dy: number;
}

export const NOT_MULTIFRAME = 'DSA ใช้กับภาพหลาย frame ในไฟล์เดียว เช่น angiography (XA)';
export const DSA_STARTED = 'DSA: frame 1 เป็น mask · เลื่อนไป frame ก่อนสารทึบแสงมาแล้วกด “Mask = นี้” ได้ · Auto แก้ผู้ป่วยขยับ';

const fileOf = (imageId: string) => imageId.split('?')[0];

/** Reloads the viewport's stack at the same frame, keeping its presentation and window. */
async function reloadStack(vp: StackViewport, at: number): Promise<void> {
  const props = vp.getProperties();
  const presentation = vp.getViewPresentation();
  await vp.setStack(vp.getImageIds(), at);
  vp.setProperties(props);
  vp.setViewPresentation(presentation);
  vp.render();
}

export type CineDsa = ReturnType<typeof makeCineDsa>;

export function makeCineDsa(s: ViewerState) {
  let dsa: DsaState | null = null;
  const listeners = new Set<() => void>();
  const setDsa = (next: DsaState | null) => {
    dsa = next;
    for (const l of listeners) l();
  };
  const shownIndex = (cell: number) => s.viewports.get(cell)?.getCurrentImageIdIndex?.() ?? 0;

  /** Space and the toolbar: stops cine in the active cell, or starts it there on a stack of two images or more. */
  const toggleCine = (): boolean => {
    const cell = s.model.active;
    const playing = cinePlaying();
    if (playing && playing.cell === cell) {
      stopWindowCine();
      return true;
    }
    const vp = s.viewports.get(cell);
    const series = s.model.cells[cell];
    if (!vp || !series || vp.getImageIds().length < 2) return false;
    countUsage('use.cine');
    startWindowCine(vp, cell, series.key);
    return true;
  };

  /** Ends DSA and forgets its subtracted frames; the derived series goes back when its cell still shows it. */
  const endHere = (current: DsaState) => {
    endDsa(current.frames);
    if (s.model.cells[current.cell]?.key === current.shown) {
      const start = shownIndex(current.cell);
      s.setModel((m) => assignSeries(m, current.cell, { ...current.original, start }));
    }
    setDsa(null);
  };

  /** The DSA command on the active cell. */
  const toggleDsa = () => {
    if (dsa) {
      const wasActive = dsa.cell === s.model.active;
      endHere(dsa);
      if (wasActive) return;
    }
    const cell = s.model.active;
    const vp = s.viewports.get(cell);
    const series = s.model.cells[cell];
    const current = vp?.getCurrentImageId?.();
    if (!vp || !series || !current) return;
    const frames = series.imageIds.filter((id) => fileOf(id) === fileOf(current));
    if (!/[?&]frame=/.test(current) || frames.length < 2) {
      s.setStatus(NOT_MULTIFRAME);
      return;
    }
    countUsage('use.dsa');
    stopWindowCine();
    const ids = dsaSeriesIds(frames, frames[0]);
    const shown = `${series.key}#dsa`;
    const description = `${series.description || `Series ${series.number}`} · DSA`;
    const start = Math.max(0, frames.indexOf(current));
    s.setModel((m) => assignSeries(m, cell, { ...series, key: shown, description, imageIds: ids, start }));
    setDsa({ cell, original: series, shown, frames, mask: 0, dx: 0, dy: 0 });
    s.setStatus(DSA_STARTED);
  };

  /** An action of the DSA bar, on the frame its cell shows. */
  const dsaAction = async (action: DsaAction) => {
    if (action === 'off') {
      toggleDsa();
      return;
    }
    const state = dsa;
    if (!state) return;
    const vp = s.viewports.get(state.cell);
    const at = shownIndex(state.cell);
    const frame = state.frames[at] ?? state.frames[0];
    const change =
      action === 'mask'
        ? { mask: frame, dx: 0, dy: 0 }
        : action === 'auto'
          ? await findDsaShift(frame)
          : { dx: state.dx + action[0], dy: state.dy + action[1] };
    if (dsa !== state) return;
    const entry = updateDsa(state.frames, change) ?? dsaEntry(frame);
    if (!entry) return;
    if (vp) await reloadStack(vp, at);
    if (dsa === state) setDsa({ ...state, mask: Math.max(0, state.frames.indexOf(entry.mask)), dx: entry.dx, dy: entry.dy });
  };

  /** Cine stops and DSA ends when their cell starts showing something else. */
  const followCells = (model: CellModel) => {
    const playing = cinePlaying();
    if (playing && (model.cells[playing.cell]?.key !== playing.seriesKey || s.viewports.get(playing.cell) !== playing.viewport)) stopWindowCine();
    if (dsa && model.cells[dsa.cell]?.key !== dsa.shown) {
      endDsa(dsa.frames);
      setDsa(null);
    }
  };

  /** Close All: cine stops, DSA ends and its whole table is emptied. */
  const closeAll = () => {
    stopWindowCine();
    setDsa(null);
    clearDsa();
  };

  return {
    toggleCine,
    toggleDsa,
    dsaAction,
    followCells,
    closeAll,
    dsa: () => dsa,
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

/** The window's cine and DSA: commands, seams, and the state the cells draw their bars from. */
export function useCineDsa(s: ViewerState, model: CellModel) {
  const [ops] = useState(() => makeCineDsa(s));
  useEffect(() => {
    setViewerHooks({ toggleCine: ops.toggleCine, stopCine: stopWindowCine });
    s.afterCloseAll.add(ops.closeAll);
    return () => {
      s.afterCloseAll.delete(ops.closeAll);
      stopWindowCine();
    };
  }, [s, ops]);
  useEffect(() => ops.followCells(model), [ops, model]);
  const dsa = useSyncExternalStore(ops.subscribe, ops.dsa);
  const playing = useSyncExternalStore(subscribeCine, cinePlaying);
  return {
    ops,
    dsa,
    cine: playing ? { cell: playing.cell, fps: playing.fps } : null,
    cellBars: {
      onDsa: (_cell: number, action: DsaAction) => void ops.dsaAction(action),
      onCineFps: (_cell: number, direction: 1 | -1) => stepWindowCine(direction),
      onCineStop: () => stopWindowCine(),
    },
  };
}
