// The study bar: the patient of the window, the study list with its modality
// filter and search, the series of the opened studies as thumbnails, and the
// layout, sync and view switches. A click puts a series or a study into the
// active cell; a drag into the cell it is dropped on, or into a cell of the
// other window of the set.
import { useMemo, useState } from 'react';
import { useCellDrag, type DragOut } from '../chrome/cellDrag';
import { useCrowded } from '../chrome/useCrowded';
import type { StudyRecord } from '../app/downloadQueue';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import { collapsedLine, rowDragLabel, seriesLabel, shownPatient } from './barText';
import { BarFoot, PatientBox } from './PatientBox';
import { SeriesStrip } from './SeriesStrip';
import { StudyList } from './StudyList';
import { listedRows, modalityCounts, queryWords, studyRows, type StudyRow } from './studyRows';
import { ToolBox, type ToolBoxProps } from './ToolBox';
import './studybar.css';

export { seriesLabel };

export interface StudyBarProps extends ToolBoxProps {
  studies: StudyGroup[];
  others: StudyGroup[][];
  pacs: { hn: string; loading: boolean; studies: StudyRecord[]; error?: string } | null;
  openingKeys: readonly string[];
  activeStudyKey: string | null;
  activeSeriesKey: string | null;
  shownSeriesKeys: ReadonlySet<string>;
  activeReport: string | null;
  autoPrior: boolean;
  loading: boolean;
  onOpen(row: StudyRow): void;
  onDrop(cell: number, row: StudyRow): void;
  onSelect(series: SeriesGroup): void;
  onDropSeries(cell: number, series: SeriesGroup): void;
  /** Drags that leave the window go to the other window of the set. */
  rowOut?: DragOut<StudyRow>;
  seriesOut?: DragOut<SeriesGroup>;
  onPatient(studyKey: string): void;
  onHideNames(on: boolean): void;
  onCloseAll(): void;
  onCloseStudy(key: string): void;
  onOpenReport(sopUid: string): void;
  onAutoPrior(on: boolean): void;
}

export function StudyBar(props: StudyBarProps) {
  const { studies, pacs, collapsed } = props;
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [query, setQuery] = useState('');
  const [forHn, setForHn] = useState(pacs?.hn ?? '');
  // A new hospital number starts with no filter and no search.
  if ((pacs?.hn ?? '') !== forHn) {
    setForHn(pacs?.hn ?? '');
    setSelected(new Set());
    setQuery('');
  }
  const rows = useMemo(() => studyRows(pacs?.studies ?? [], studies), [pacs, studies]);
  const listed = listedRows(rows, selected, query);
  const present = new Set(modalityCounts(rows).map((c) => c.modality));
  const filtering = queryWords(query).length > 0 || [...selected].some((m) => present.has(m));
  const active = studies.find((st) => st.key === props.activeStudyKey) ?? null;
  const patient = shownPatient(studies, props.activeStudyKey, pacs);

  const rowDrag = useCellDrag<StudyRow>(rowDragLabel, props.onOpen, props.onDrop, props.rowOut);
  const seriesDrag = useCellDrag<SeriesGroup>(seriesLabel, props.onSelect, props.onDropSeries, props.seriesOut);
  // Collapsed to one line, a narrow window keeps every switch on it; the switches lose their labels.
  const { ref, crowded } = useCrowded<HTMLElement>(collapsed);
  const classes = ['study-bar', collapsed ? 'collapsed' : '', crowded ? 'crowded' : ''].filter(Boolean).join(' ');

  return (
    <section ref={ref} className={classes} aria-label="Study bar">
      <PatientBox
        patient={patient}
        others={props.others}
        hideNames={props.hideNames}
        onPatient={props.onPatient}
        onHideNames={props.onHideNames}
      />
      {collapsed ? (
        <div className="sb-line">{collapsedLine(active ?? studies[0] ?? null)}</div>
      ) : (
        <>
          <div className="sb-left">
            <StudyList
              rows={rows}
              listed={listed}
              filtering={filtering}
              selected={selected}
              query={query}
              studies={studies}
              active={active}
              pacs={pacs}
              openingKeys={props.openingKeys}
              hideNames={props.hideNames}
              drag={rowDrag}
              onSelected={setSelected}
              onQuery={setQuery}
            />
            <BarFoot
              hasStudies={studies.length > 0}
              hasList={!!pacs}
              loading={props.loading}
              autoPrior={props.autoPrior}
              onCloseAll={props.onCloseAll}
              onAutoPrior={props.onAutoPrior}
            />
          </div>
          <SeriesStrip
            studies={studies}
            activeStudyKey={props.activeStudyKey}
            activeSeriesKey={props.activeSeriesKey}
            shownSeriesKeys={props.shownSeriesKeys}
            activeReport={props.activeReport}
            loading={props.loading}
            drag={seriesDrag}
            onCloseStudy={props.onCloseStudy}
            onOpenReport={props.onOpenReport}
          />
        </>
      )}
      <ToolBox {...props} />
      {rowDrag.ghost}
      {seriesDrag.ghost}
    </section>
  );
}
