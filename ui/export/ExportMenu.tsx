// The Export menu of the toolbar. A movie's progress is the window's busy
// overlay (the keyboard map is off meanwhile), whose cancel button sets the
// window's movie cancel flag.
import type { StackViewport } from '@cornerstonejs/core';
import type { SeriesGroup, StudyGroup } from '../viewer/records';
import type { ViewerState } from '../app/viewerState';
import { useDropMenu } from '../chrome/dropMenu';
import { Icon } from '../chrome/icons';
import { ToolButton } from '../chrome/ToolButton';
import { cineFpsFor, stopWindowCine } from '../dsa/cinePlayer';
import { runExport, type ExportAction } from './exportActions';
import { noVideoText, videoSupported } from './movie';

type Entry =
  | { action: ExportAction; icon: string; text: string }
  | { note: string; className?: string; onlyWithoutEncoder?: boolean }
  | 'sep';

const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

const ENTRIES: Entry[] = [
  { action: 'copy', icon: 'open-files', text: 'Copy: ภาพที่เห็น ไปวางในโปรแกรมอื่น' },
  'sep',
  { action: 'png', icon: 'export', text: 'PNG: ภาพที่เห็น' },
  { action: 'png-measurements', icon: 'length', text: 'PNG: พร้อมเส้นที่วัด' },
  { action: 'jpeg', icon: 'length', text: 'JPEG: พร้อมเส้นที่วัด' },
  { action: 'bmp', icon: 'length', text: 'BMP: พร้อมเส้นที่วัด' },
  { action: 'mp4', icon: 'play', text: 'MP4: ทั้ง series (วิดีโอ)' },
  { note: noVideoText, className: 'menu-note no-video', onlyWithoutEncoder: true },
  { note: 'ไม่มีชื่อ/HN บนไฟล์ · ข้อความที่ฝังอยู่ในภาพเอง (เช่น ultrasound) ยังอยู่' },
  'sep',
  { action: 'dicom', icon: 'tags', text: 'DICOM: ไฟล์ของภาพนี้' },
  { action: 'dicom-series', icon: 'open-folder', text: 'DICOM: ทั้ง series ลงโฟลเดอร์' },
  { note: 'ไฟล์ DICOM มีชื่อ/HN ผู้ป่วยอยู่ข้างใน' },
  'sep',
  { action: 'send-series', icon: 'pacs', text: 'ส่งทั้ง series ไป DICOM PACS' },
];

const SEND_TITLE = 'ส่งภาพทั้ง series นี้ไปที่ DICOM PACS ที่ตั้งไว้ (C-STORE)';
const SEND_FIRST = 'ตั้ง DICOM PACS ก่อน: Settings › PACS';

export interface ExportMenuProps {
  viewport(): StackViewport | null;
  series: SeriesGroup | null;
  studies: StudyGroup[];
  state: Pick<ViewerState, 'setStatus' | 'setUi' | 'movieCancelled'>;
  /** No image in the active cell, or MPR shown. */
  disabled: boolean;
  /** Inside the application with a DICOM node (AE title and host) set. */
  canSend: boolean;
}

export function ExportMenu({ viewport, series, studies, state, disabled, canSend }: ExportMenuProps) {
  const { open, anchor, toggle, close } = useDropMenu();
  const run = async (action: ExportAction) => {
    close();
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
  const noVideoEncoder = !videoSupported();
  const canVideo = !noVideoEncoder && (series?.imageIds.length ?? 0) > 1;
  const enabled = (a: ExportAction) => (a === 'mp4' ? canVideo : a === 'send-series' ? canSend : true);
  return (
    <div className="menu-anchor" ref={anchor}>
      <ToolButton
        icon="export"
        label="Export"
        // No tooltip while the menu is open: it would lie over the first entry.
        title={open ? undefined : 'บันทึกภาพ PNG หรือวิดีโอ MP4 (ไม่มีชื่อ/HN ผู้ป่วย)'}
        className={open ? 'on' : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled || !series}
        onClick={toggle}
      />
      {open && (
        <div role="menu" className="context-menu export-menu">
          {ENTRIES.map((e, i) => {
            if (e === 'sep') return <div key={`sep${i}`} className="menu-sep" role="separator" />;
            if ('note' in e) {
              if (e.onlyWithoutEncoder && (!noVideoEncoder || isMac)) return null;
              return (
                <div key={`note${i}`} className={e.className ?? 'menu-note'}>
                  {e.note}
                </div>
              );
            }
            return (
              <button
                key={e.action}
                type="button"
                role="menuitem"
                className="menu-item"
                data-export={e.action}
                disabled={!enabled(e.action)}
                title={e.action === 'send-series' ? (canSend ? SEND_TITLE : SEND_FIRST) : undefined}
                onClick={() => void run(e.action)}
              >
                <Icon name={e.icon} />
                <span>{e.text}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
