// The bar's study list: the header, the modality filter, the search box, the
// PACS note and the rows (click opens, drag drops on a cell).
import { useLayoutEffect, useRef } from 'react';
import type { CellDrag } from '../chrome/cellDrag';
import type { StudyRecord } from '../app/downloadQueue';
import type { StudyGroup } from '../viewer/records';
import { formatTime } from '../viewer/text';
import { otherPatientMark, pacsNote, rowTooltip } from './barText';
import { displayDate, listHeader, modalityCounts, type StudyRow } from './studyRows';

const SEARCH_ROWS_MIN = 4;

export interface StudyListProps {
  rows: StudyRow[];
  listed: StudyRow[];
  filtering: boolean;
  selected: ReadonlySet<string>;
  query: string;
  studies: StudyGroup[];
  active: StudyGroup | null;
  pacs: { hn: string; loading: boolean; studies: StudyRecord[]; error?: string } | null;
  openingKeys: readonly string[];
  hideNames: boolean;
  drag: CellDrag<StudyRow>;
  onSelected(next: Set<string>): void;
  onQuery(q: string): void;
}

const imageCount = (st: StudyGroup) => st.series.reduce((n, s) => n + s.imageIds.length, 0);

export function StudyList(p: StudyListProps) {
  const { rows, listed, selected } = p;
  const counts = modalityCounts(rows);
  const present = new Set(counts.map((c) => c.modality));
  const anySelected = [...selected].some((m) => present.has(m));
  const list = useRef<HTMLDivElement>(null);
  const hovered = useRef(false);
  const toggle = (m: string) => {
    const next = new Set(selected);
    if (next.has(m)) next.delete(m);
    else next.add(m);
    p.onSelected(next);
  };
  const note = pacsNote(p.pacs, p.studies, p.hideNames);

  // The active row comes into view (nearest edge) unless the pointer is over the list.
  const activeKey = p.active?.key ?? null;
  useLayoutEffect(() => {
    if (!activeKey || hovered.current) return;
    const row = list.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(activeKey)}"]`);
    row?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeKey]);

  return (
    <div
      className="sb-studies"
      ref={list}
      onPointerEnter={() => (hovered.current = true)}
      onPointerLeave={() => (hovered.current = false)}
    >
      <div className="sb-head">{listHeader(listed.length, rows.length, p.filtering)}</div>
      {counts.length >= 2 && (
        <div className="sb-filter" role="group" aria-label="Modality" title="เลือกได้หลายชนิดพร้อมกัน (เช่น CT และ MR) · All = ทั้งหมด">
          <button type="button" aria-pressed={!anySelected} className={anySelected ? undefined : 'on'} onClick={() => p.onSelected(new Set())}>
            All {rows.length}
          </button>
          {counts.map((c) => (
            <button key={c.modality} type="button" aria-pressed={selected.has(c.modality)} className={selected.has(c.modality) ? 'on' : undefined} onClick={() => toggle(c.modality)}>
              {c.modality} {c.count}
            </button>
          ))}
        </div>
      )}
      {rows.length >= SEARCH_ROWS_MIN && (
        <input
          type="search"
          className="sb-search"
          placeholder="ค้นหา: วันที่ ชื่อการตรวจ accession"
          title="เช่น 31/10/2568, 2025, chest, accession"
          aria-label="ค้นหาการตรวจ"
          spellCheck={false}
          autoComplete="off"
          value={p.query}
          onChange={(e) => p.onQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && p.query) {
              e.stopPropagation();
              p.onQuery('');
            }
          }}
        />
      )}
      {note && <div className={note.error ? 'sb-note error' : 'sb-note'}>{note.text}</div>}
      {rows.length > 0 && listed.length === 0 && <div className="sb-note">ไม่มีการตรวจที่ตรงกับที่ค้นหา</div>}
      {listed.map((r) => {
        const opening = !r.study && p.openingKeys.includes(r.key);
        const mark = otherPatientMark(r, p.studies, p.active, p.pacs?.hn ?? null, p.hideNames);
        const classes = ['sb-row', r.study ? 'opened' : '', r.key === activeKey ? 'active' : '', opening ? 'opening' : ''].filter(Boolean).join(' ');
        return (
          <button key={r.key} type="button" className={classes} data-key={r.key} title={rowTooltip(r)} {...p.drag.bind(r)}>
            <span className="sb-when">
              <span>{displayDate(r.date)}</span>
              <span className="sb-time">{formatTime(r.time)}</span>
            </span>
            <span className="sb-modality">{r.modality || '?'}</span>
            <span className="sb-desc">
              {mark && <span className="sb-other">{mark} </span>}
              {r.description || '–'}
            </span>
            <span className="sb-state">{r.study ? imageCount(r.study) : opening ? 'กำลังเปิด…' : ''}</span>
          </button>
        );
      })}
    </div>
  );
}
