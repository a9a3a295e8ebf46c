// Settings › ความเป็นส่วนตัว: the statistics switch, what would be sent, and
// switching off with deletion of what was sent.
import { useState } from 'react';
import { failureText } from '../chrome/bridge';
import { formatDicomDate } from '../viewer/text';
import { usageStats, useStatsStatus, type StatsStatus } from './usageStats';

/** Known, not yet answered and not yet counting: on by default, waiting for the notice. */
export function defaultWaiting(s: StatsStatus): boolean {
  return s.ask && !s.answered && !s.on;
}

/** The line telling where the statistics stand. */
export function stateNote(s: StatsStatus): string {
  let text: string;
  if (s.on) {
    const since = s.day ? formatDicomDate(s.day.replace(/-/g, '')) : '';
    const sent = s.sent ? `ส่งล่าสุด: เดือน ${s.sent.split('-').reverse().join('/')}` : 'ยังไม่เคยส่ง';
    text = `${s.chosen ? 'เปิดไว้' : 'เปิดไว้เป็นค่าเริ่มต้น'}ตั้งแต่ ${since} · ${sent}`;
  } else if (defaultWaiting(s)) {
    text = 'เปิดไว้เป็นค่าเริ่มต้น · ยังไม่เริ่มนับ: จะเริ่มหลังแสดงประกาศที่หน้าเริ่มต้น';
  } else {
    text = 'ตอนนี้ไม่เก็บและไม่ส่งสถิติ';
  }
  return s.deleting ? `${text} · รอลบข้อมูลบน server เมื่อต่ออินเทอร์เน็ตได้` : text;
}

/** The reports as the preview shows them. */
export function previewText(reports: unknown[]): string {
  return reports.length ? reports.map((r) => JSON.stringify(r, null, 1)).join('\n') : 'ยังไม่มีข้อมูลที่จะส่ง';
}

export function PrivacyTab({ onFeedback, onPrivacy }: { onFeedback?: () => void; onPrivacy?: () => void }) {
  const status = useStatsStatus();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [preview, setPreview] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  if (!status) {
    return (
      <div className="settings-body" aria-label="ความเป็นส่วนตัว">
        <p className="settings-note">กำลังอ่านการตั้งค่า…</p>
      </div>
    );
  }

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage('');
    try {
      await work();
    } catch (e) {
      setMessage(failureText(e));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (on: boolean) => {
    setPreview(null);
    setConfirming(false);
    void act(() => usageStats.setStatsAnswer(on));
  };
  const togglePreview = () => {
    if (preview !== null) setPreview(null);
    else void act(async () => setPreview(previewText(await usageStats.previewStats())));
  };
  const forget = () => {
    if (!confirming) {
      setConfirming(true);
      return;
    }
    setConfirming(false);
    setPreview(null);
    void act(async () => {
      await usageStats.forgetStats();
      if (usageStats.status && !usageStats.status.deleting) setMessage('ปิดการส่ง และลบข้อมูลที่เคยส่งแล้ว');
    });
  };

  return (
    <div className="settings-body" aria-label="ความเป็นส่วนตัว">
      <label className="settings-check">
        <input type="checkbox" checked={status.on || defaultWaiting(status)} disabled={busy} onChange={(e) => toggle(e.target.checked)} />
        <span>ส่งสถิติการใช้งานเดือนละครั้ง เพื่อพัฒนาโปรแกรม (เปิดไว้เป็นค่าเริ่มต้น ปิดได้ทุกเมื่อ)</span>
      </label>
      <p className="settings-note">
        จำนวนครั้งที่เปิดโปรแกรม ใช้เครื่องมือและความสามารถต่าง ๆ · จำนวนวันที่ใช้ · วิธีเปิด ชนิด (เช่น CT) และขนาดของการตรวจ (เป็นช่วง) · เวลาค้น
        PACS และเวลาจนเห็นภาพแรก (เป็นช่วง) · สิ่งที่ทำไม่สำเร็จ ข้อผิดพลาดในโปรแกรม (ชนิดและตำแหน่ง) และการปิดไม่ปกติ · จำนวนจอ ระบบปฏิบัติการ RAM
        (เป็นช่วง) เวอร์ชันและชนิดของเครื่อง · ไม่ส่งภาพ ข้อมูลคนไข้ ชื่อโรงพยาบาล ที่อยู่ PACS ชื่อไฟล์ ชื่อ series หรือค่าที่วัด
      </p>
      <p className="improve-state">{stateNote(status)}</p>
      <div className="update-row">
        <button type="button" aria-expanded={preview !== null} disabled={busy || !status.on} onClick={togglePreview}>
          {preview !== null ? 'ซ่อนข้อมูล' : 'ดูข้อมูลที่จะส่ง'}
        </button>
        <button type="button" className={confirming ? 'danger' : undefined} disabled={busy || (!status.on && !status.deletable)} onClick={forget}>
          {confirming ? 'ยืนยัน: ปิดและลบข้อมูลที่เคยส่ง' : 'ปิดและลบข้อมูลที่เคยส่ง'}
        </button>
      </div>
      {preview !== null && <pre className="notices selectable improve-preview">{preview}</pre>}
      <p className="settings-note" role="status">
        {message}
      </p>
      <div className="update-row">
        <button type="button" onClick={() => onFeedback?.()}>
          ส่งความเห็นถึงผู้พัฒนา…
        </button>
        <button type="button" className="link" onClick={() => onPrivacy?.()}>
          ประกาศความเป็นส่วนตัว
        </button>
      </div>
    </div>
  );
}
