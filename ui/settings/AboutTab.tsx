// Settings › เกี่ยวกับ: version, user guide, the agreement and the notices of
// the open-source parts (shown as text, never as markup).
import { useState } from 'react';
import { AppIcon } from '../chrome/AppIcon';
import { useEula } from '../chrome/AppGate';
import { inDesktopShell, invokeCommand } from '../chrome/bridge';
import { PRODUCT_NAME, PRODUCT_VERSION } from '../chrome/product';
import { useMakerHost } from '../online/makerHost';

const GUIDE_PATH = '/calvora/guide.pdf';

type Notices = { state: 'hidden' } | { state: 'loading' } | { state: 'shown'; text: string } | { state: 'failed' };

export function AboutTab({ newVersion, onUpdateTab }: { newVersion: string | null; onUpdateTab(): void }) {
  const { openEula } = useEula();
  const [notices, setNotices] = useState<Notices>({ state: 'hidden' });
  const host = useMakerHost();
  const openGuide = () => {
    if (inDesktopShell) void invokeCommand('open_guide').catch(() => {});
    else if (host) window.open(`https://${host}${GUIDE_PATH}`, '_blank', 'noopener');
  };
  const toggleNotices = async () => {
    if (notices.state !== 'hidden') return setNotices({ state: 'hidden' });
    setNotices({ state: 'loading' });
    try {
      const r = await fetch('./THIRD-PARTY-NOTICES.txt');
      if (!r.ok) throw new Error(String(r.status));
      setNotices({ state: 'shown', text: await r.text() });
    } catch {
      setNotices({ state: 'failed' });
    }
  };
  return (
    <div className="about" aria-label="About">
      <div className="about-head">
        <AppIcon size={64} />
        <div>
          <h2>{PRODUCT_NAME}</h2>
          <p>
            DICOM viewer: X-ray, CT, MR, ultrasound · เวอร์ชัน {PRODUCT_VERSION}
            {newVersion && (
              <>
                {' · '}
                <button type="button" className="link" onClick={onUpdateTab}>
                  มีเวอร์ชันใหม่ {newVersion}
                </button>
              </>
            )}
          </p>
        </div>
      </div>
      <p>
        <button type="button" className="link" onClick={openGuide}>
          คู่มือการใช้งาน Calvora
        </button>{' '}
        <span className="settings-note">(เปิดในเว็บเบราว์เซอร์ ต้องต่ออินเทอร์เน็ต)</span>
      </p>
      <p>
        <button type="button" className="link" onClick={openEula}>
          ข้อตกลงการใช้งาน
        </button>
      </p>
      <p className="about-note">สำหรับดูประกอบเท่านั้น ไม่ใช้เป็น primary diagnosis</p>
      <p className="about-credits">
        cornerstone3D, dicom-parser, dcmjs และ React (MIT) · pdf.js (Apache-2.0) · vtk.js (BSD-3-Clause) · GTK, WebKitGTK
        และ DCMTK พร้อมแพ็กเกจที่ใช้ร่วม ตามสัญญาอนุญาตของแต่ละแพ็กเกจ{' '}
        <button type="button" className="small" onClick={() => void toggleNotices()}>
          {notices.state === 'hidden' ? 'ดูสัญญาอนุญาตโอเพนซอร์สทั้งหมด' : 'ซ่อนสัญญาอนุญาตโอเพนซอร์ส'}
        </button>
      </p>
      {notices.state === 'loading' && <p className="settings-note">กำลังโหลด…</p>}
      {notices.state === 'failed' && <p className="settings-warn">ไม่พบไฟล์รายการสัญญาอนุญาต</p>}
      {notices.state === 'shown' && <pre className="notices">{notices.text}</pre>}
    </div>
  );
}
