// The status bar at the foot of the window: on the left the study-bar button,
// the PACS download, the set's label, warnings about patients and the status
// message; on the right the update, RECIST, Settings, feedback, window and
// tags buttons and the fixed disclaimer.
import { inDesktopShell } from '../chrome/bridge';
import { ProgressBar } from '../chrome/dialogs';
import { useUpdateService } from '../settings/updateService';
import { Icon } from '../chrome/icons';
import { useCrowded } from '../chrome/useCrowded';
import { patientCount } from '../viewer/series';
import type { CommandOps } from './commandOps';
import { pairNumber } from './links';
import { usePacsProgress } from './pacsProgress';
import { shiftShortcutLabel, shortcutLabel } from './useWindowCommands';
import type { ViewerView } from './viewerState';

export interface StatusBarProps {
  view: ViewerView;
  commands: CommandOps;
  partnerWarning: boolean;
  /** The start screen: no study and no PACS list. */
  start: boolean;
  /** The active cell shows an image. */
  hasImage: boolean;
}

export function StatusBar({ view, commands, partnerWarning, start, hasImage }: StatusBarProps) {
  const { studies, others, model, status, ui } = view;
  // An unshown patient's series in a cell counts as a patient on the screen.
  const inCells = others.flat().filter((st) => st.series.some((x) => model.cells.some((c) => c?.key === x.key)));
  const patients = patientCount([...studies, ...inCells]);
  const pacs = usePacsProgress();
  // The update service's new version, while it holds one.
  const update = useUpdateService().version;
  const expanded = ui.studyBarExpanded;
  // A narrow window keeps every button and the disclaimer on the line; the buttons lose their labels.
  const { ref, crowded } = useCrowded<HTMLElement>(null);
  return (
    <footer ref={ref} className={crowded ? 'statusbar crowded' : 'statusbar'}>
      <span className="status-left">
        {!start && (
          <button
            type="button"
            className={expanded ? 'icon-only on' : 'icon-only'}
            aria-pressed={expanded}
            aria-label="Sidebar"
            title={expanded ? 'ย่อแถบบน ให้ภาพสูงขึ้น (S)' : 'ขยายแถบบน: การตรวจและ series (S)'}
            onClick={() => commands.toggleSidebar()}
          >
            <Icon name="sidebar" />
          </button>
        )}
        {pacs && (
          <span title="ดาวน์โหลดภาพจาก PACS เบื้องหลัง · ภาพที่กำลังดูอยู่โหลดก่อนเสมอ">
            <ProgressBar label="กำลังโหลดจาก PACS" done={pacs.done} total={pacs.total} failed={pacs.failed} />
          </span>
        )}
        {pairNumber > 0 && (
          <span title="หน้าต่างนี้เปิดคนไข้แยกจากหน้าต่างอื่นของโปรแกรม: ค้น HN เปิด หรือปิดที่นี่ ไม่มีผลกับหน้าต่างอื่น">{`คนไข้อีกคน · ${pairNumber + 1}`}</span>
        )}
        {partnerWarning && (
          <span role="alert" className="warn">
            ⚠ อีกหน้าต่างเปิดคนไข้คนละคนกับหน้าต่างนี้ · กด Close All แล้วเปิดใหม่
          </span>
        )}
        {patients > 1 && (
          <span role="alert" className="warn" title="ปิดการตรวจที่ไม่ต้องการด้วย ✕ ที่หัวการตรวจในแถบบน">
            {`⚠ เปิดภาพของคนไข้ ${patients} คนอยู่ในหน้าต่างนี้`}
          </span>
        )}
        <span className="status-message" title={status}>
          {status}
        </span>
      </span>
      <span className="status-right">
        {update && (
          <button type="button" className="with-icon" title="มีเวอร์ชันใหม่ของโปรแกรม: กดเพื่อดูรายละเอียดและอัปเดต" onClick={() => commands.openSettings('update')}>
            <Icon name="export" />
            <span className="btn-label">{`อัปเดต ${update}`}</span>
          </button>
        )}
        {studies.length > 0 && (
          <button
            type="button"
            className={ui.recistOpen ? 'on' : undefined}
            aria-pressed={ui.recistOpen}
            title="RECIST 1.1: แถบคิดผลรวมขนาดรอยโรค 5 ตัว (baseline / ครั้งนี้) และ response · วัดด้วย Length หรือ Auto size แล้วกด ⊕ · เก็บไว้ต่อคนไข้ในเครื่องนี้"
            onClick={() => commands.toggleRecist()}
          >
            {ui.recistBadge ? `RECIST · ${ui.recistBadge}` : 'RECIST'}
          </button>
        )}
        <button
          type="button"
          className={update ? 'with-icon has-badge' : 'with-icon'}
          title={`ตั้งค่าเมาส์ ปุ่มลัด และข้อมูลโปรแกรม (${shortcutLabel(',')})${update ? ` · มีเวอร์ชันใหม่ ${update}: กดเพื่อดูที่แท็บ อัปเดต` : ''}`}
          onClick={() => commands.openSettings(update ? 'update' : 'mouse')}
        >
          <Icon name="settings" />
          <span className="btn-label">Settings</span>
          {update && <span className="badge-dot" />}
        </button>
        <button
          type="button"
          className="with-icon"
          title="แจ้งปัญหาหรือสิ่งที่อยากให้มี ถึงผู้พัฒนา (ไม่ส่งภาพหรือข้อมูลคนไข้)"
          onClick={() => commands.openFeedback()}
        >
          <Icon name="feedback" />
          <span className="btn-label">ส่งความเห็น</span>
        </button>
        {inDesktopShell && (
          <>
            <button
              type="button"
              className="with-icon"
              title={`เปิดหน้าต่างใหม่สำหรับคนไข้อีกคน (${shortcutLabel('N')}) · หน้าต่างนี้ยังเปิดคนไข้ที่อ่านค้างไว้เหมือนเดิม`}
              onClick={() => void commands.newWindow()}
            >
              <Icon name="window-new" />
              <span className="btn-label">New Window</span>
            </button>
            <button
              type="button"
              className="with-icon"
              title={`เปิดหน้าต่างที่ 2 ของคนไข้คนนี้ เช่น บนจอเสริม (${shiftShortcutLabel('N')}) · สองหน้าต่างเป็นคนไข้เดียวกันเสมอ: ค้น HN เปิด หรือปิดที่หน้าต่างไหน อีกหน้าต่างทำตาม`}
              onClick={() => void commands.secondWindow()}
            >
              <Icon name="window-2" />
              <span className="btn-label">2nd Window</span>
            </button>
          </>
        )}
        <button type="button" className="with-icon" disabled={!hasImage} onClick={() => commands.view('tags')}>
          <Icon name="tags" />
          <span className="btn-label">DICOM tags</span>
        </button>
        <span className="disclaimer">สำหรับดูประกอบเท่านั้น ไม่ใช้เป็น primary diagnosis</span>
      </span>
    </footer>
  );
}
