// The short statistics notice on the start screen of window "main". It
// counts as shown only after 3 s in front of the user.
import { useEffect, useState } from 'react';
import { updatePromptOpen } from './updates';
import { usageStats, useStatsStatus, type UsageStats } from './usageStats';

export const CARD_TICK_MS = 500;
export const CARD_VISIBLE_MS = 3000;

/** Whether the card's time runs now: the page visible, the window focused, no update prompt. */
function inFront(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus() && !updatePromptOpen();
}

/** Ticks while the card is shown; tells the notice once after enough time in front. */
export function useNoticeTimer(shown: boolean, stats: UsageStats = usageStats, front: () => boolean = inFront): void {
  useEffect(() => {
    if (!shown) return;
    let visible = 0;
    const timer = setInterval(() => {
      visible = front() ? visible + CARD_TICK_MS : 0;
      if (visible >= CARD_VISIBLE_MS) {
        clearInterval(timer);
        void stats.tellNoticeShown().catch(() => {});
      }
    }, CARD_TICK_MS);
    return () => clearInterval(timer);
  }, [shown, stats, front]);
}

export function ConsentCard({ onPrivacy }: { onPrivacy?: () => void }) {
  const status = useStatsStatus();
  const [busy, setBusy] = useState(false);
  const shown = !!status && status.ask && !status.answered;
  useNoticeTimer(shown);
  if (!shown) return null;
  const choose = async (on: boolean) => {
    setBusy(true);
    try {
      await usageStats.setStatsAnswer(on);
    } catch {
      // The card stays; nothing is shown for a failed answer.
    } finally {
      setBusy(false);
    }
  };
  return (
    <aside className="improve-card" aria-label="สถิติการใช้งาน">
      <h3>Calvora ส่งสถิติการใช้งานเพื่อพัฒนาโปรแกรม</h3>
      <p>
        เดือนละครั้ง เช่น ใช้เครื่องมือไหนกี่ครั้ง เปิดภาพเร็วแค่ไหน และตำแหน่งในโปรแกรมที่ขัดข้อง <b>ไม่มีภาพ ไม่มีข้อมูลคนไข้</b>
      </p>
      <p className="settings-note">
        ปิดได้ตรงนี้หรือเมื่อไรก็ได้ที่ Settings › ความเป็นส่วนตัว ปิดแล้วใช้โปรแกรมได้ครบเหมือนเดิม · ยังไม่ส่งอะไรใน 7 วันแรก ·{' '}
        <button type="button" className="link" onClick={() => onPrivacy?.()}>
          อ่านรายละเอียด
        </button>
      </p>
      <div className="improve-answers">
        <button type="button" disabled={busy} onClick={() => void choose(false)}>
          ปิดการส่ง
        </button>
        <button type="button" className="on" disabled={busy} onClick={() => void choose(true)}>
          รับทราบ
        </button>
      </div>
    </aside>
  );
}
