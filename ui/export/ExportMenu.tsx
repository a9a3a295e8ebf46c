// The Export menu of the toolbar. A movie's progress is the window's busy
// overlay (the keyboard map is off meanwhile), whose cancel button sets the
// window's movie cancel flag.
import { useState } from 'react';
import type { StackViewport } from '@cornerstonejs/core';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import type { ViewerState } from '../app/viewerState';
import { cineFpsFor, stopWindowCine } from '../dsa/cinePlayer';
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
  state: Pick<ViewerState, 'setStatus' | 'setUi' | 'movieCancelled'>;
}

export function ExportMenu({ viewport, series, studies, state }: ExportMenuProps) {
  const [open, setOpen] = useState(false);
  const run = async (action: ExportAction) => {
    setOpen(false);
    const vp = viewport();
    if (!vp || !series || !vp.getCurrentImageId?.()) return;
    const study = studies.find((st) => st.series.some((x) => x.key === series.key));
    const text = await runExport(action, {
      viewport: vp,
      series,
      studyDate: study?.date ?? '',
      // Taken before cine stops: the rate it plays at in this cell, else the series' own.
      movieFps: cineFpsFor(vp),
      stopCine: stopWindowCine,
      movieProgress: (p) => state.setUi({ movieProgress: p }),
      movieCancelled: () => state.movieCancelled,
      clearMovieCancel: () => (state.movieCancelled = false),
      status: state.setStatus,
    });
    if (text) state.setStatus(text);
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
    </span>
  );
}
