// The series strip: one block per open study with its close button, its
// series as thumbnails and its stored reports. A vertical wheel scrolls it
// sideways; it follows the active cell's series into view.
import { useEffect, useLayoutEffect, useRef } from 'react';
import type { CellDrag } from '../chrome/cellDrag';
import { Icon } from '../chrome/icons';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import { CLICK_HINT, seriesLabel } from './barText';
import { SeriesThumbnail } from './SeriesThumbnail';
import { displayDate } from './studyRows';

export interface SeriesStripProps {
  studies: StudyGroup[];
  activeStudyKey: string | null;
  activeSeriesKey: string | null;
  shownSeriesKeys: ReadonlySet<string>;
  activeReport: string | null;
  /** A load is running: studies cannot be closed meanwhile. */
  loading: boolean;
  drag: CellDrag<SeriesGroup>;
  onCloseStudy(key: string): void;
  onOpenReport(sopUid: string): void;
}

const VISIBLE_SLACK_PX = 1;

/** How far the strip scrolls to show an item, or 0 when it is fully visible. */
export function followScroll(strip: DOMRect, block: DOMRect, item: DOMRect): number {
  if (item.left >= strip.left - VISIBLE_SLACK_PX && item.right <= strip.right + VISIBLE_SLACK_PX) return 0;
  return Math.max(block.left - strip.left, item.right - strip.right);
}

export function SeriesStrip(p: SeriesStripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const hovered = useRef(false);
  const mounted = useRef(false);

  // A vertical wheel scrolls the strip sideways.
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      e.preventDefault();
      el.scrollLeft += e.deltaY;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  // The active series comes into view; under the pointer only right after mounting (the bar was expanded).
  useLayoutEffect(() => {
    const el = strip.current;
    const fresh = !mounted.current;
    mounted.current = true;
    if (!el || !p.activeSeriesKey || (!fresh && hovered.current)) return;
    const item = el.querySelector<HTMLElement>(`[data-series="${CSS.escape(p.activeSeriesKey)}"]`);
    const block = item?.closest<HTMLElement>('.sb-block');
    if (!item || !block) return;
    const by = followScroll(el.getBoundingClientRect(), block.getBoundingClientRect(), item.getBoundingClientRect());
    if (by) el.scrollLeft += by;
  }, [p.activeSeriesKey, p.studies]);

  return (
    <div
      ref={strip}
      className="sb-series"
      onPointerEnter={() => (hovered.current = true)}
      onPointerLeave={() => (hovered.current = false)}
    >
      {p.studies.map((st) => (
        <div key={st.key} className={st.key === p.activeStudyKey ? 'sb-block active' : 'sb-block'}>
          <div className="sb-block-head">
            <span>{[displayDate(st.date), st.description].filter(Boolean).join(' · ')}</span>
            <button
              type="button"
              className="sb-close"
              disabled={p.loading}
              aria-label="ปิดการตรวจนี้"
              title="ปิดเฉพาะการตรวจนี้ (การตรวจอื่นยังเปิดอยู่ · เส้นวัดที่บันทึกไว้ยังอยู่)"
              onClick={() => p.onCloseStudy(st.key)}
            >
              <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
                <path d="M2 2L8 8M8 2L2 8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
              </svg>
            </button>
          </div>
          <div className="sb-block-items">
            {st.series.map((s) => (
              <button
                key={s.key}
                type="button"
                className={s.key === p.activeSeriesKey ? 'sb-item active' : p.shownSeriesKeys.has(s.key) ? 'sb-item shown' : 'sb-item'}
                data-series={s.key}
                title={`${seriesLabel(s)}\n${CLICK_HINT}`}
                {...p.drag.bind(s)}
              >
                <SeriesThumbnail imageIds={s.imageIds} />
                <span className="sb-item-label">{seriesLabel(s)}</span>
                <span className="sb-item-count">
                  {s.modality} · {s.imageIds.length} ภาพ
                </span>
              </button>
            ))}
            {st.reports.map((r) => (
              <button
                key={r.sopUID}
                type="button"
                className={r.sopUID === p.activeReport ? 'sb-item sb-report active' : 'sb-item sb-report'}
                title="เปิดผลอ่าน (PDF) ข้างภาพ"
                onClick={() => p.onOpenReport(r.sopUID)}
              >
                <Icon name="report" />
                <span className="sb-item-label">{r.title || 'ผลอ่าน'}</span>
                <span className="sb-item-count">{displayDate(r.date || r.studyDate)}</span>
              </button>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
