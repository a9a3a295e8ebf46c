// What the window gives the study bar and does with its clicks and drops:
// a series into the active cell or into the cell it is dropped on, a study
// row opened in the active cell.
import type { DragEvent } from 'react';
import { assignSeries, openStudy } from '../viewer/cells';
import type { ViewerOps } from '../app/viewerOps';
import type { ViewerState, ViewerView } from '../app/viewerState';
import type { SeriesGroup } from '../viewer/records';
import { SERIES_DRAG_TYPE, type StudyBarProps } from './StudyBar';
import type { StudyRow } from './studyRows';

/** The series a drag names, looked up among the window's studies; never trusted beyond its two keys. */
export function droppedSeries(text: string, studies: ViewerView['studies']): SeriesGroup | null {
  let ids: unknown;
  try {
    ids = JSON.parse(text);
  } catch {
    return null;
  }
  if (!ids || typeof ids !== 'object') return null;
  const { study, series } = ids as { study?: unknown; series?: unknown };
  if (typeof study !== 'string' || typeof series !== 'string') return null;
  return studies.find((st) => st.key === study)?.series.find((x) => x.key === series) ?? null;
}

/** The index of the cell under a point, or -1. */
function cellAt(x: number, y: number): number {
  const el = document.elementFromPoint(x, y)?.closest('[data-cell]');
  const i = el ? Number(el.getAttribute('data-cell')) : NaN;
  return Number.isInteger(i) ? i : -1;
}

export function studyBarProps(s: ViewerState, view: ViewerView, ops: ViewerOps): StudyBarProps {
  const { model } = view;
  return {
    studies: view.studies,
    pacs: view.pacsList,
    activeSeriesKey: model.cells[model.active]?.key ?? null,
    shownSeriesKeys: new Set(model.cells.filter(Boolean).map((c) => c!.key)),
    hideNames: view.ui.hideNames,
    onOpen: (row: StudyRow) => {
      if (row.study) s.setModel((m) => openStudy(m, row.study!, m.active, s.studies, { status: s.setStatus }));
      else if (row.pacs) void ops.pacs.openPacsStudy(row.pacs);
    },
    onSelect: (series) => s.setModel((m) => assignSeries(m, m.active, series, { status: s.setStatus })),
  };
}

/** Drop handlers for the stage: a series dragged from the bar goes into the cell under the pointer. */
export function seriesDropHandlers(s: ViewerState) {
  const carries = (e: DragEvent) => e.dataTransfer?.types?.includes(SERIES_DRAG_TYPE);
  return {
    onDragOver: (e: DragEvent) => {
      if (carries(e)) e.preventDefault();
    },
    onDrop: (e: DragEvent) => {
      if (!carries(e)) return;
      e.preventDefault();
      e.stopPropagation();
      const series = droppedSeries(e.dataTransfer.getData(SERIES_DRAG_TYPE), s.studies);
      const cell = cellAt(e.clientX, e.clientY);
      if (series && cell >= 0) s.setModel((m) => assignSeries(m, cell, series, { status: s.setStatus }));
    },
  };
}
