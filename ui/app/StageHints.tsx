// Texts over the stage: the start screen's hint, the progress of a file load,
// the drop hint, and the busy overlays of long tasks with their cancel button.
import { ProgressBar } from '../chrome/dialogs';
import type { LoadProgress } from './sources';

export function StartHint() {
  return (
    <div className="start-text">
      ลากไฟล์ หรือโฟลเดอร์ DICOM (เช่น แผ่น CD) มาวางที่นี่
      <br />
      หรือกด “Folder” · หรือพิมพ์ HN ที่ช่องซ้ายบน เพื่อค้นใน PACS
    </div>
  );
}

/**
 * Dims the stage while nothing of the load is there to look at; once the
 * load's first series is shown (`overImages`) the picture stays as drawn and
 * can be used while the rest is read, the bar moved to the foot of the stage.
 */
export function LoadProgressView({ progress, overImages = false }: { progress: LoadProgress; overImages?: boolean }) {
  return (
    <div className={overImages ? 'busy over-images' : 'busy'}>
      {progress.unpacking ? (
        <div>{`กำลังแตกไฟล์ ${progress.unpacking}…`}</div>
      ) : progress.total > 0 ? (
        <ProgressBar label="กำลังอ่านไฟล์" done={progress.done} total={progress.total} large />
      ) : (
        <div>กำลังค้นหาไฟล์…</div>
      )}
    </div>
  );
}

export function DropHint() {
  return <div className="dropzone">ปล่อยเพื่อเปิด</div>;
}

/** A long task over the whole window: its progress and a cancel button. */
export function BusyOverlay({ label, done, total, onCancel }: { label: string; done: number; total: number; onCancel(): void }) {
  return (
    <div className="busy-overlay">
      <div className="busy-card">
        <ProgressBar label={label} done={done} total={total} large />
        <button type="button" onClick={onCancel}>
          ยกเลิก
        </button>
      </div>
    </div>
  );
}
