// The stored-report viewer: PDF pages with a selectable text layer, a
// structured report as an indented list, or a video. It only reads.
import { useEffect, useRef, useState } from 'react';
import type { ReportRecord } from '../viewer/records';
import { formatDate, formatTime } from '../viewer/text';
import { useEscapeClose } from '../chrome/useEscapeClose';
import { useHideNames } from '../export/hideNames';
import { openPdf, renderPages } from './pdf';
import './reports.css';

const ZOOMS = [1, 1.5, 2];
const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

export interface ReportPanelProps {
  report: ReportRecord;
  onClose(): void;
  /** Its stacking layer among the stage's panels. */
  layer?: number;
}

function SrList({ report }: { report: ReportRecord }) {
  return (
    <div className="sr-list">
      {(report.lines ?? []).map((l, i) =>
        l.value ? (
          <div key={i} className="sr-line" style={{ paddingLeft: 12 + 14 * l.depth }}>
            <span className="sr-name">{l.name}</span>
            <span className="sr-value">{l.value}</span>
          </div>
        ) : (
          <div key={i} className="sr-heading" style={{ paddingLeft: 12 + 14 * l.depth }}>
            {l.name}
          </div>
        ),
      )}
    </div>
  );
}

function VideoView({ report, onError }: { report: ReportRecord; onError(text: string): void }) {
  const [url, setUrl] = useState<string | null>(null);
  const type = report.video?.type ?? '';
  useEffect(() => {
    if (!type || !report.video) return;
    const u = URL.createObjectURL(new Blob([report.video.bytes as BlobPart], { type }));
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [report, type]);
  if (!type) return <p>{isMac ? 'วิดีโอนี้เป็น MPEG-2 ซึ่ง Mac เล่นไม่ได้' : 'วิดีโอนี้เป็น MPEG-2 หรือ HEVC (H.265) ซึ่งเครื่องนี้เล่นไม่ได้'}</p>;
  return url ? <video src={url} controls playsInline onError={() => onError('รูปแบบวิดีโอนี้เล่นบนเครื่องนี้ไม่ได้')} /> : null;
}

export function ReportPanel({ report, onClose, layer }: ReportPanelProps) {
  const hidden = useHideNames();
  const [zoom, setZoom] = useState(0);
  const [pages, setPages] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [reveal, setReveal] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const masked = hidden && !reveal;
  useEffect(() => setReveal(false), [report, hidden]);
  useEscapeClose(onClose);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.replaceChildren();
    if (masked || report.format !== 'pdf') return;
    let stopped = false;
    let stop: (() => void) | null = null;
    void (async () => {
      try {
        const doc = await openPdf(report.pdf);
        stop = doc.stop;
        if (stopped) return doc.stop();
        setPages(doc.count);
        const width = Math.floor((el.clientWidth - 24) * ZOOMS[zoom]);
        await renderPages(doc, el, width, () => stopped);
      } catch (e) {
        if (!stopped) setError(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      stopped = true;
      stop?.();
    };
  }, [report, zoom, masked]);
  const when = [formatDate(report.date), formatTime(report.time)].filter(Boolean).join(' ');
  return (
    <aside className="side-panel report-panel" aria-label="ผลอ่าน" style={{ zIndex: layer }}>
      <header>
        <div>
          <div>{report.title || 'ผลอ่าน'}</div>
          <small>
            {when}
            {pages ? ` · ${pages} หน้า` : ''}
          </small>
        </div>
        {report.format === 'pdf' && (
          <button type="button" title="ขยาย / ย่อ" onClick={() => setZoom((zoom + 1) % ZOOMS.length)}>
            {ZOOMS[zoom] === 1 ? 'พอดี' : `×${ZOOMS[zoom]}`}
          </button>
        )}
        <button type="button" title="ปิด (Esc)" aria-label="ปิด" onClick={onClose}>
          ✕
        </button>
      </header>
      {error && <p className="error">เปิดไม่ได้: {error}</p>}
      {masked ? (
        <p>
          ซ่อนชื่ออยู่: ผลอ่านมีชื่อและ HN ผู้ป่วย{' '}
          <button type="button" onClick={() => setReveal(true)}>
            แสดงผลอ่านนี้
          </button>
        </p>
      ) : report.format === 'sr' ? (
        <SrList report={report} />
      ) : report.format === 'video' ? (
        <VideoView report={report} onError={setError} />
      ) : null}
      <div ref={area} className="pdf-pages" />
    </aside>
  );
}
