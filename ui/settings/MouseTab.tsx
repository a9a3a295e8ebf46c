// Settings › เมาส์: what each mouse button does, and the side-button test.
import { resetPrefs, setPrefs, usePrefs, type Prefs } from '../chrome/prefs';
import { useLastSideEvent } from '../chrome/sideButtons';
import { sideButtonTestText } from './sideButtonTest';

type MouseKey = 'left' | 'right' | 'middle' | 'back' | 'forward';

const DRAG_OPTIONS: [string, string][] = [
  ['wl', 'W/L'],
  ['zoom', 'Zoom'],
  ['pan', 'Pan (เลื่อนภาพ)'],
];
const SIDE_OPTIONS: [string, string][] = [
  ['zoom', 'Zoom (ลากลง = ใกล้ขึ้น)'],
  ['length', 'วัด Length'],
  ['wl', 'W/L'],
  ['pan', 'Pan (เลื่อนภาพ)'],
  ['scroll', 'Scroll (เลื่อนดูภาพ)'],
  ['none', 'ไม่ใช้'],
];

const ROWS: { key: MouseKey; label: string; hint?: string; options: [string, string][] }[] = [
  {
    key: 'left',
    label: 'ปุ่มซ้าย: เครื่องมือตอนเปิดโปรแกรม และเมื่อกด Esc',
    hint: 'เลือกเครื่องมืออื่นให้ปุ่มซ้ายได้ตลอดจากแถบด้านบน',
    options: [
      ['scroll', 'Scroll'],
      ['cursor', 'Cursor'],
      ['wl', 'W/L'],
      ['pan', 'Pan'],
      ['zoom', 'Zoom'],
    ],
  },
  { key: 'right', label: 'ปุ่มขวา: กดค้างแล้วลาก', hint: 'คลิกขวาเฉย ๆ = เมนู', options: DRAG_OPTIONS },
  { key: 'middle', label: 'ปุ่มกลาง (กดล้อ): กดค้างแล้วลาก', options: DRAG_OPTIONS },
  {
    key: 'back',
    label: 'ปุ่มข้าง Back (ปุ่มหลัง ใกล้ข้อมือ): กดค้างแล้วลาก',
    hint: 'เมาส์ที่มีปุ่มข้าง (ปุ่มใต้นิ้วโป้ง) · ถ้าสองปุ่มสลับกับที่ถนัด ให้สลับตรงนี้',
    options: SIDE_OPTIONS,
  },
  { key: 'forward', label: 'ปุ่มข้าง Forward (ปุ่มหน้า): กดค้างแล้วลาก', options: SIDE_OPTIONS },
];

export function MouseTab() {
  const prefs = usePrefs();
  const side = useLastSideEvent();
  return (
    <div>
      {ROWS.map((row) => (
        <label key={row.key} className="settings-row">
          <span>
            {row.label}
            {row.hint && <small className="settings-note"> {row.hint}</small>}
          </span>
          <select
            value={prefs[row.key]}
            onChange={(e) => setPrefs({ [row.key]: e.target.value } as Partial<Prefs>)}
          >
            {row.options.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </label>
      ))}
      <p className="settings-note" aria-live="polite">
        <b>ทดสอบปุ่มข้าง:</b> {sideButtonTestText(side)}
      </p>
      <p className="settings-note">ล้อเลื่อน = เลื่อนดูภาพ · Ctrl + ล้อ หรือบีบนิ้วบน trackpad = ซูม</p>
      <button type="button" onClick={() => resetPrefs('mouse')}>
        คืนค่าเริ่มต้น
      </button>
    </div>
  );
}
