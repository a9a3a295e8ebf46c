// The study bar: the patient of the window, the study list with its modality
// filter and search, and the series of the opened studies as thumbnails. A
// click puts a series into the active cell; a drag carries only its
// identifiers, to the cell it is dropped on.
import { useMemo, useState } from 'react';
import type { StudyRecord } from '../app/downloadQueue';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import { SeriesThumbnail } from './SeriesThumbnail';
import { displayDate, listedRows, listHeader, modalityCounts, queryWords, studyRows, type StudyRow } from './studyRows';

/** The drag payload's type: the series key and its study key, nothing else. */
export const SERIES_DRAG_TYPE = 'application/x-calvora-series';
const CLICK_HINT = 'คลิก = เปิดในช่องที่เลือก · ลาก = วางในช่องไหนก็ได้';
const SEARCH_ROWS_MIN = 4;

export interface StudyBarProps {
  studies: StudyGroup[];
  pacs: { hn: string; loading: boolean; studies: StudyRecord[]; error?: string } | null;
  activeSeriesKey: string | null;
  shownSeriesKeys: ReadonlySet<string>;
  hideNames: boolean;
  onOpen(row: StudyRow): void;
  onSelect(series: SeriesGroup): void;
}

export function seriesLabel(s: SeriesGroup): string {
  return s.description || `Series ${s.number}`;
}

function PatientBox({ studies, pacs, hideNames }: Pick<StudyBarProps, 'studies' | 'pacs' | 'hideNames'>) {
  const st = studies[0];
  const fromPacs = !st && pacs ? (pacs.studies.find((p) => p.patientName) ?? pacs.studies[0]) : undefined;
  const name = st?.patientName || fromPacs?.patientName || '';
  const id = st ? st.patientId : (pacs?.hn ?? '');
  const sex = st?.patientSex || fromPacs?.patientSex || '';
  const age = st?.patientAge || fromPacs?.patientAge || '';
  const nameLine = hideNames ? 'ซ่อนชื่อ' : name || (id ? `HN ${id}` : '(ไม่มีชื่อ)');
  const idLine = `HN ${hideNames ? '•••••' : id || '–'}${sex ? ` · ${sex}` : ''}${age ? ` · ${age}` : ''}`;
  return (
    <div className="sb-patient">
      <div className="sb-name">{nameLine}</div>
      <div className="sb-id">{idLine}</div>
    </div>
  );
}

export function StudyBar(props: StudyBarProps) {
  const { studies, pacs, activeSeriesKey, shownSeriesKeys, onOpen, onSelect } = props;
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
  const counts = modalityCounts(rows);
  const listed = listedRows(rows, selected, query);
  const present = new Set(counts.map((c) => c.modality));
  const filtering = queryWords(query).length > 0 || [...selected].some((m) => present.has(m));
  const toggle = (m: string) => {
    const next = new Set(selected);
    if (next.has(m)) next.delete(m);
    else next.add(m);
    setSelected(next);
  };
  return (
    <section className="study-bar" aria-label="Study bar">
      <PatientBox studies={studies} pacs={pacs} hideNames={props.hideNames} />
      <div className="sb-studies">
        <div className="sb-head">{listHeader(listed.length, rows.length, filtering)}</div>
        {counts.length >= 2 && (
          <div className="sb-filter" role="group" aria-label="Modality" title="เลือกได้หลายชนิดพร้อมกัน (เช่น CT และ MR) · All = ทั้งหมด">
            <button type="button" aria-pressed={!filtering || ![...selected].some((m) => present.has(m))} onClick={() => setSelected(new Set())}>
              All {rows.length}
            </button>
            {counts.map((c) => (
              <button key={c.modality} type="button" aria-pressed={selected.has(c.modality)} onClick={() => toggle(c.modality)}>
                {c.modality} {c.count}
              </button>
            ))}
          </div>
        )}
        {rows.length >= SEARCH_ROWS_MIN && (
          <input
            type="search"
            placeholder="ค้นหา: วันที่ ชื่อการตรวจ accession"
            title="เช่น 31/10/2568, 2025, chest, accession"
            aria-label="ค้นหาการตรวจ"
            spellCheck={false}
            autoComplete="off"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && query) {
                e.stopPropagation();
                setQuery('');
              }
            }}
          />
        )}
        {pacs && (pacs.loading || pacs.error || !pacs.studies.length) && (
          <div className={pacs.error ? 'sb-note error' : 'sb-note'}>
            {pacs.loading ? 'กำลังค้นหา…' : pacs.error || 'ไม่พบการตรวจของ HN นี้'}
          </div>
        )}
        {rows.length > 0 && listed.length === 0 && <div className="sb-note">ไม่มีการตรวจที่ตรงกับที่ค้นหา</div>}
        {listed.map((r) => (
          <button key={r.key} type="button" className={r.study ? 'sb-row opened' : 'sb-row'} data-key={r.key} onClick={() => onOpen(r)}>
            <span>{displayDate(r.date)}</span> <span>{r.modality || '?'}</span> <span>{r.description || '–'}</span>
            {r.study && <span className="sb-state">{r.study.series.reduce((n, s) => n + s.imageIds.length, 0)}</span>}
          </button>
        ))}
      </div>
      <div className="sb-series">
        {studies.map((st) => (
          <div key={st.key} className="sb-block">
            <div className="sb-block-head">{[displayDate(st.date), st.description].filter(Boolean).join(' · ')}</div>
            {st.series.map((s) => (
              <button
                key={s.key}
                type="button"
                className={s.key === activeSeriesKey ? 'sb-item active' : shownSeriesKeys.has(s.key) ? 'sb-item shown' : 'sb-item'}
                data-series={s.key}
                title={`${seriesLabel(s)}\n${CLICK_HINT}`}
                draggable
                onDragStart={(e) => {
                  e.dataTransfer.setData(SERIES_DRAG_TYPE, JSON.stringify({ study: st.key, series: s.key }));
                  e.dataTransfer.effectAllowed = 'copy';
                }}
                onClick={() => onSelect(s)}
              >
                <SeriesThumbnail imageIds={s.imageIds} />
                <span className="sb-item-label">{seriesLabel(s)}</span>
                <span className="sb-item-count">
                  {s.modality} · {s.imageIds.length} ภาพ
                </span>
              </button>
            ))}
          </div>
        ))}
      </div>
    </section>
  );
}
