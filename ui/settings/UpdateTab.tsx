// Settings › อัปเดต: the running version, the update check and install as the
// update service reports them, and the automatic check switch.
import { AppIcon } from '../chrome/AppIcon';
import { setPrefs, usePrefs } from '../chrome/prefs';
import { PRODUCT_NAME, PRODUCT_VERSION } from '../chrome/product';
import { releaseNoteItems, updateDateText } from '../online/updates';
import { useUpdateService, type UpdateView } from './updateService';

export { releaseNoteItems };

function UpdateBox({ u }: { u: UpdateView }) {
  if (!u.canCheck && u.state === 'idle') return <p className="settings-note">เช็กอัปเดตได้ในแอปที่ติดตั้งแล้ว</p>;
  if (u.state === 'found' || (u.state === 'error' && u.version)) {
    const notes = releaseNoteItems(u.notes ?? '');
    return (
      <div className="update-box" aria-live="polite">
        <p>
          <b>มีเวอร์ชันใหม่ {u.version}</b> (ตอนนี้ {PRODUCT_VERSION}){updateDateText(u.date) ? ` · ${updateDateText(u.date)}` : ''}
        </p>
        {notes.length > 0 && (
          <section>
            <h4>มีอะไรใหม่</h4>
            <ul>
              {notes.map((n, i) => (
                <li key={i}>{n}</li>
              ))}
            </ul>
          </section>
        )}
        {u.state === 'error' && <p role="alert" className="settings-warn">อัปเดตไม่สำเร็จ: {u.message}</p>}
        <p className="settings-note">กดอัปเดตแล้วโปรแกรมจะปิดและเปิดใหม่เอง ภาพที่เปิดอยู่ทุกหน้าต่างจะปิดไป (เส้นวัดที่บันทึกไว้ยังอยู่)</p>
        <button type="button" className="on" onClick={u.state === 'error' ? u.retry : u.install}>
          {u.state === 'error' ? 'ลองอีกครั้ง' : 'อัปเดตเลย'}
        </button>
      </div>
    );
  }
  if (u.state === 'downloading') {
    const done = u.total !== null && u.received >= u.total;
    return (
      <div className="update-box" aria-live="polite">
        <p>{done ? `ดาวน์โหลดเสร็จ กำลังติดตั้งเวอร์ชัน ${u.version}…` : `กำลังดาวน์โหลดเวอร์ชัน ${u.version}…`}</p>
        {u.total !== null ? (
          <progress value={u.received} max={u.total}>
            {u.received} / {u.total}
          </progress>
        ) : (
          <progress />
        )}
      </div>
    );
  }
  if (u.state === 'installed') return <div className="update-box" aria-live="polite">ติดตั้งเวอร์ชัน {u.version} แล้ว กำลังเปิดโปรแกรมใหม่…</div>;
  return (
    <div className="update-box" aria-live="polite">
      <button type="button" disabled={u.state === 'checking'} onClick={u.check}>
        {u.state === 'checking' ? 'กำลังเช็ก…' : 'เช็กอัปเดต'}
      </button>
      {u.state === 'latest' && <span> เป็นเวอร์ชันล่าสุดแล้ว</span>}
      {u.state === 'error' && <span className="settings-warn"> เช็กอัปเดตไม่ได้: {u.message}</span>}
    </div>
  );
}

export function UpdateTab() {
  const { autoUpdate } = usePrefs();
  const u = useUpdateService();
  return (
    <div>
      <div className="update-current">
        <AppIcon size={40} />
        <div>
          <b>
            {PRODUCT_NAME} {PRODUCT_VERSION}
          </b>
          <div className="settings-note">เวอร์ชันที่ใช้อยู่</div>
        </div>
      </div>
      <UpdateBox u={u} />
      <label className="settings-row">
        <input type="checkbox" checked={autoUpdate} onChange={(e) => setPrefs({ autoUpdate: e.target.checked })} />
        <span>เช็กอัปเดตเองทุกครั้งที่เปิดโปรแกรม (ติดตั้งเมื่อคุณกดเท่านั้น)</span>
      </label>
      <p className="settings-note">
        เปิดโปรแกรมแล้วพบเวอร์ชันใหม่ จะมีหน้าต่างแจ้งพร้อมรายละเอียด (กด ไว้ทีหลัง ได้ จะแจ้งอีกครั้งเมื่อเปิดโปรแกรมครั้งหน้า) · ระหว่างเปิดใช้งาน
        โปรแกรมเช็กทุก 6 ชั่วโมง ถ้ามีเวอร์ชันใหม่จะมีจุดสีฟ้าที่ปุ่ม Settings และแท็บนี้
      </p>
    </div>
  );
}
