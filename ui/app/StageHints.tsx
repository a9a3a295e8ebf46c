// Texts over the stage: the start screen's hint and the progress of a file load.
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

export function LoadProgressView({ progress }: { progress: LoadProgress }) {
  return (
    <div className="busy">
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
