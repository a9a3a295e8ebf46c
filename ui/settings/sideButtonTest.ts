// The settings' side-button test line: what the last side-button event the
// page saw tells the user about their mouse.
import type { SideEvent } from '../chrome/sideButtons';

const NONE_YET =
  'ยังไม่ได้รับ · กดปุ่มข้างของเมาส์ดูตอนนี้ · ถ้ากดแล้วไม่ขึ้นอะไร แปลว่าโปรแกรมของเมาส์ (เช่น Logi Options+) รับปุ่มไปทำอย่างอื่น: ตั้งปุ่มนั้นในโปรแกรมของเมาส์เป็น Back / Forward';

const buttonName = (button: number) => (button === 3 ? 'Back' : 'Forward');
// The keyboard shortcut a mouse program may send instead of the button (Ctrl here).
const shortcutName = (button: number) => (button === 3 ? 'Ctrl+[' : 'Ctrl+]');

export function sideButtonTestText(e: SideEvent | null): string {
  if (!e) return NONE_YET;
  if (e.kind === 'swipe') {
    return typeof e.button === 'number'
      ? `ได้รับ: ปุ่ม ${buttonName(e.button)} (Logi Options+ ส่งมาเป็นท่าปัด จึงกดค้างไม่ได้) · ใช้ได้แบบกดครั้งเดียว = เลือกเครื่องมือของปุ่มนี้ กดอีกครั้ง = กลับ`
      : 'ได้รับเป็นท่าปัดขึ้น/ลง ไม่ใช่ปุ่ม Back / Forward';
  }
  const button = e.button ?? 0;
  if (button !== 3 && button !== 4) return `ได้รับ: ปุ่มที่ ${button + 1} ของเมาส์ (โปรแกรมใช้เฉพาะ Back และ Forward)`;
  const head = `ได้รับ: ปุ่ม ${buttonName(button)}`;
  if (e.key && e.tap)
    return `${head} แต่โปรแกรมของเมาส์ส่งมาเป็นปุ่มลัด ${shortcutName(button)} แบบกดแล้วปล่อยทันที จึงกดค้างแล้วลากไม่ได้: ในโปรแกรมของเมาส์ (เช่น Logi Options+) ตั้งปุ่มนี้สำหรับ Calvora เป็นปุ่มเมาส์ Back / Forward แทนปุ่มลัด`;
  if (e.key) return `${head} (โปรแกรมของเมาส์ส่งมาเป็นปุ่มลัด ${shortcutName(button)}) · ใช้ได้ กดค้างแล้วลาก`;
  return `${head} (ปุ่มที่ ${button + 1} ของเมาส์) · ใช้ได้`;
}
