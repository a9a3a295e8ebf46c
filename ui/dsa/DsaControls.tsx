// The DSA switch of the active cell and, while DSA is on, its bar: mask =
// the shown frame, automatic shift, one-pixel nudges, off.
import { useState } from 'react';
import type { StackViewport } from '@cornerstonejs/core';
import { countUsage } from '../app/viewerHooks';
import type { ViewerState } from '../app/viewerState';
import type { SeriesGroup } from '../viewer/records';
import { stopWindowCine } from './cinePlayer';
import { dsaEntry, dsaSeriesIds, endDsa, findDsaShift, updateDsa } from './dsaLoader';

interface DsaState {
  cell: number;
  original: SeriesGroup;
  shown: string;
  frames: string[];
  mask: number;
  dx: number;
  dy: number;
}

const NOT_MULTIFRAME = 'DSA ใช้กับภาพหลาย frame ในไฟล์เดียว เช่น angiography (XA)';
const STARTED = 'DSA: frame 1 เป็น mask · เลื่อนไป frame ก่อนสารทึบแสงมาแล้วกด “Mask = นี้” ได้ · Auto แก้ผู้ป่วยขยับ';

function putSeries(s: ViewerState, cell: number, series: SeriesGroup): void {
  s.setModel((m) => {
    const cells = [...m.cells];
    cells[cell] = series as (typeof cells)[number];
    return { ...m, cells, generation: m.generation + 1 };
  });
}

export function DsaControls({ s, viewport, series, active }: { s: ViewerState; viewport(): StackViewport | null; series: SeriesGroup | null; active: number }) {
  const [dsa, setDsa] = useState<DsaState | null>(null);
  // DSA ends when its cell shows anything else.
  if (dsa && s.model.cells[dsa.cell]?.key !== dsa.shown) {
    endDsa(dsa.frames);
    setDsa(null);
  }
  const toggle = () => {
    if (dsa) {
      endDsa(dsa.frames);
      const vp = s.viewports.get(dsa.cell);
      const at = vp?.getCurrentImageIdIndex?.() ?? 0;
      if (s.model.cells[dsa.cell]?.key === dsa.shown) putSeries(s, dsa.cell, { ...dsa.original, startIndex: at } as SeriesGroup);
      setDsa(null);
      if (dsa.cell === active) return;
    }
    const vp = viewport();
    const current = vp?.getCurrentImageId?.();
    if (!vp || !series || !current) return;
    const file = current.split('?')[0];
    const frames = series.imageIds.filter((id) => id.split('?')[0] === file);
    if (!/[?&]frame=/.test(current) || frames.length < 2) {
      s.setStatus(NOT_MULTIFRAME);
      return;
    }
    countUsage('use.dsa');
    stopWindowCine();
    const ids = dsaSeriesIds(frames, frames[0]);
    const shown = `${series.key}#dsa`;
    const description = `${series.description || `Series ${series.number}`} · DSA`;
    putSeries(s, active, { ...series, key: shown, description, imageIds: ids, startIndex: Math.max(0, frames.indexOf(current)) } as SeriesGroup);
    setDsa({ cell: active, original: series, shown, frames, mask: 0, dx: 0, dy: 0 });
    s.setStatus(STARTED);
  };
  const act = async (what: 'mask' | 'auto' | [number, number]) => {
    if (!dsa) return;
    const vp = s.viewports.get(dsa.cell);
    const at = vp?.getCurrentImageIdIndex?.() ?? 0;
    const frame = dsa.frames[at] ?? dsa.frames[0];
    let change: { mask?: string; dx: number; dy: number };
    if (what === 'mask') change = { mask: frame, dx: 0, dy: 0 };
    else if (what === 'auto') change = await findDsaShift(frame);
    else change = { dx: dsa.dx + what[0], dy: dsa.dy + what[1] };
    const entry = updateDsa(dsa.frames, change) ?? dsaEntry(frame);
    if (!entry) return;
    if (vp) {
      const ids = vp.getImageIds();
      const props = vp.getProperties();
      await vp.setStack(ids, at);
      vp.setProperties(props);
      vp.render();
    }
    setDsa({ ...dsa, mask: Math.max(0, dsa.frames.indexOf(entry.mask)), dx: entry.dx, dy: entry.dy });
  };
  return (
    <span className="dsa-controls">
      <button type="button" aria-pressed={!!dsa} disabled={!series} onClick={toggle}>
        DSA
      </button>
      {dsa && (
        <span className="dsa-bar">
          <span>DSA · mask {dsa.mask + 1}</span>
          <button type="button" onClick={() => void act('mask')}>
            Mask = นี้
          </button>
          <button type="button" onClick={() => void act('auto')}>
            Auto
          </button>
          {(
            [
              ['←', [-1, 0]],
              ['↑', [0, -1]],
              ['↓', [0, 1]],
              ['→', [1, 0]],
            ] as const
          ).map(([t, d]) => (
            <button key={t} type="button" onClick={() => void act([d[0], d[1]])}>
              {t}
            </button>
          ))}
          <span>
            {dsa.dx}, {dsa.dy}
          </span>
          <button type="button" onClick={toggle}>
            off
          </button>
        </span>
      )}
    </span>
  );
}
