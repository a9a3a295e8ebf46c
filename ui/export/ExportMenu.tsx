// The Export menu of the toolbar and the movie's progress overlay.
import { useRef, useState } from 'react';
import type { StackViewport } from '@cornerstonejs/core';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import { cineFpsFor } from '../dsa/cinePlayer';
import { runExport, type ExportAction } from './exportActions';
import { videoSupported } from './movie';

const ENTRIES: { action: ExportAction; text: string }[] = [
  { action: 'copy', text: 'คัดลอกภาพ' },
  { action: 'png', text: 'PNG' },
  { action: 'png-measurements', text: 'PNG + การวัด' },
  { action: 'jpeg', text: 'JPEG' },
  { action: 'bmp', text: 'BMP' },
  { action: 'mp4', text: 'MP4 (ทั้ง series)' },
  { action: 'dicom', text: 'DICOM (ภาพนี้)' },
  { action: 'dicom-series', text: 'DICOM (ทั้ง series)' },
  { action: 'send-series', text: 'ส่ง series ไป PACS' },
];

export interface ExportMenuProps {
  viewport(): StackViewport | null;
  series: SeriesGroup | null;
  studies: StudyGroup[];
  setStatus(text: string | null): void;
}

export function ExportMenu({ viewport, series, studies, setStatus }: ExportMenuProps) {
  const [open, setOpen] = useState(false);
  const [movie, setMovie] = useState<{ done: number; total: number } | null>(null);
  const cancel = useRef(false);
  const run = async (action: ExportAction) => {
    setOpen(false);
    const vp = viewport();
    if (!vp || !series || !vp.getCurrentImageId?.()) return;
    cancel.current = false;
    const study = studies.find((st) => st.series.some((x) => x.key === series.key));
    const text = await runExport(action, {
      viewport: vp,
      series,
      studyDate: study?.date ?? '',
      movieFps: cineFpsFor(vp),
      movieProgress: setMovie,
      movieCancelled: () => cancel.current,
      status: setStatus,
    });
    if (text) setStatus(text);
  };
  const disabled = !series;
  return (
    <span className="export-menu">
      <button type="button" aria-haspopup="menu" aria-expanded={open} disabled={disabled} onClick={() => setOpen(!open)}>
        Export
      </button>
      {open && (
        <div role="menu" className="menu">
          {ENTRIES.map((e) => (
            <button
              key={e.action}
              type="button"
              role="menuitem"
              data-export={e.action}
              disabled={e.action === 'mp4' && (!videoSupported() || (series?.imageIds.length ?? 0) < 2)}
              onClick={() => void run(e.action)}
            >
              {e.text}
            </button>
          ))}
        </div>
      )}
      {movie && (
        <div className="busy-overlay" role="dialog" aria-label="กำลังสร้างวิดีโอ">
          <div>กำลังสร้างวิดีโอ</div>
          <progress max={movie.total} value={movie.done} />
          <div>
            {movie.done}/{movie.total}
          </div>
          <button type="button" onClick={() => (cancel.current = true)}>
            ยกเลิก
          </button>
        </div>
      )}
    </span>
  );
}
