// The status bar at the foot of the window: the set's label, warnings about
// patients, the status message and the fixed disclaimer.
import { patientCount } from '../viewer/series';
import { pairNumber } from './links';
import type { ViewerView } from './viewerState';

export function StatusBar({ view, partnerWarning }: { view: ViewerView; partnerWarning: boolean }) {
  const { studies, status } = view;
  const patients = patientCount(studies);
  return (
    <footer className="statusbar">
      <span className="status-left">
        {pairNumber > 0 && <span>{`คนไข้อีกคน · ${pairNumber + 1}`}</span>}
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
        <span className="disclaimer">สำหรับดูประกอบเท่านั้น ไม่ใช้เป็น primary diagnosis</span>
      </span>
    </footer>
  );
}
