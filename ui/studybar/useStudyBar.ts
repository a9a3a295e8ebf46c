// What the window gives the study bar and does with its choices: series and
// studies into cells (here, or in the other window of the set by a drag that
// leaves the window), patients, closing, reports, layouts and switches.
import { useState } from 'react';
import type { DragOut, ScreenPoint } from '../chrome/cellDrag';
import { sendLinkMessage } from '../app/links';
import { countUsage } from '../app/viewerHooks';
import type { ViewerOps } from '../app/viewerOps';
import type { ViewerState, ViewerView } from '../app/viewerState';
import { assignSeries, openStudy, setLayout, type CellEffects } from '../viewer/cells';
import { writeAutoPrior } from '../viewer/priors';
import type { SeriesGroup } from '../viewer/records';
import { mainSeries } from '../viewer/series';
import type { StudyBarProps } from './StudyBar';
import type { StudyRow } from './studyRows';

/** Only the screen point travels; every other field of a drop names things by their UIDs. */
const point = (at: ScreenPoint): ScreenPoint => ({ x: Math.round(at.x), y: Math.round(at.y) });

const dragOver = (at: ScreenPoint | null) => sendLinkMessage({ type: 'drag-over', at: at ? point(at) : null });

export const seriesOut: DragOut<SeriesGroup> = {
  over: dragOver,
  drop: (series, at) => sendLinkMessage({ type: 'drop-series', series: series.key, at: point(at) }),
};

export const rowOut: DragOut<StudyRow> = {
  over: dragOver,
  drop: (row, at) => {
    const main = row.study ? mainSeries(row.study) : undefined;
    if (main) sendLinkMessage({ type: 'drop-series', series: main.key, at: point(at) });
    else if (row.pacs) sendLinkMessage({ type: 'drop-pacs', item: { studyUid: row.pacs.studyUid }, at: point(at) });
  },
};

export function useStudyBarProps(s: ViewerState, view: ViewerView, ops: ViewerOps): StudyBarProps {
  const [autoPrior, setAutoPrior] = useState(s.autoPrior);
  const { model, ui } = view;
  const { commands } = ops;
  const fx: CellEffects = {
    status: s.setStatus,
    count: countUsage,
    openReport: (st) => st.reports[0] && commands.openReport(st.reports[0].sopUID),
  };
  const activeSeries = model.cells[model.active] ?? null;
  const activeStudy = activeSeries ? view.studies.find((st) => st.series.some((x) => x.key === activeSeries.key)) : undefined;
  const openRow = (row: StudyRow, cell: number | null) => {
    if (row.study) s.setModel((m) => openStudy(m, row.study!, cell ?? m.active, s.studies, fx));
    else if (row.pacs) void ops.pacs.openPacsStudy(row.pacs, false, undefined, false, cell ?? undefined);
  };
  return {
    studies: view.studies,
    others: view.others,
    pacs: view.pacsList,
    openingKeys: view.openingKeys,
    activeStudyKey: activeStudy?.key ?? null,
    activeSeriesKey: activeSeries?.key ?? null,
    shownSeriesKeys: new Set(model.cells.filter(Boolean).map((c) => c!.key)),
    activeReport: ui.report,
    autoPrior,
    layout: model.layout,
    cellCount: model.cells.length,
    sync: view.sync,
    partnerOpen: view.partnerIds !== null,
    refLines: ui.referenceLines,
    hasImage: !!activeSeries && !!view.shownImages[model.active],
    tagsOpen: ui.tagsOpen,
    loading: view.loading,
    hideNames: ui.hideNames,
    collapsed: !ui.studyBarExpanded,
    onOpen: (row) => openRow(row, null),
    onDrop: (cell, row) => openRow(row, cell),
    onSelect: (series) => s.setModel((m) => assignSeries(m, m.active, series, fx)),
    onDropSeries: (cell, series) => s.setModel((m) => assignSeries(m, cell, series, fx)),
    rowOut,
    seriesOut,
    onPatient: (key) => ops.patients.showPatient(key, false),
    onHideNames: (on) => commands.setHideNames(on),
    onCloseAll: () => ops.closing.closeAllButton(),
    onCloseStudy: (key) => ops.closing.closeStudy(key),
    onOpenReport: (sop) => commands.openReport(sop),
    onAutoPrior: (on) => {
      s.autoPrior = on;
      writeAutoPrior(on);
      setAutoPrior(on);
    },
    onLayout: (layout) => s.setModel((m) => setLayout(m, layout, s.studies, fx)),
    onSyncSlice: () => commands.toggleSync('slice'),
    onSyncVoi: () => commands.toggleSync('voi'),
    // Unlike the View menu's entry, the bar's switch counts nothing.
    onRefLines: () => {
      if (s.model.cells.length >= 2) s.setUi({ referenceLines: !s.ui.referenceLines });
    },
    onView: (action) => commands.view(action),
    onToggle: () => commands.toggleSidebar(),
  };
}
