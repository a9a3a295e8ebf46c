// The View menu "แสดง ▾": what the cells show (corner text, reference lines,
// measurements, DICOM overlays, patient data) and the DICOM tags panel. Its
// entries stay open so several can be toggled.
import { useDropMenu } from './dropMenu';
import { useDisplay } from '../tools/display';

export type ViewAction = 'text' | 'lines' | 'measurements' | 'overlays' | 'patient' | 'tags';

const isMac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

/** The key hint of each entry, as the platform spells modifiers. */
export const VIEW_KEYS: Record<ViewAction, string> = isMac
  ? { text: 'F12', lines: '⌃F12', patient: 'H · ⇧F12', measurements: '⌥F12', overlays: '⌃⇧F12', tags: '⌃⌥T' }
  : { text: 'F12', lines: 'Ctrl+F12', patient: 'H · Shift+F12', measurements: 'Alt+F12', overlays: 'Ctrl+Shift+F12', tags: 'Ctrl+Alt+T' };

export interface ViewMenuProps {
  refLines: boolean;
  canLines: boolean;
  hasImage: boolean;
  tags: boolean;
  hideNames: boolean;
  onAction(action: ViewAction): void;
}

export function ViewMenu(props: ViewMenuProps) {
  const display = useDisplay();
  const { open, anchor, toggle } = useDropMenu();
  const somethingHidden = !display.text || !display.measurements || !display.overlays;
  const entries: { action: ViewAction; text: string; on: boolean; disabled: boolean; title: string }[] = [
    { action: 'text', text: 'ตัวหนังสือมุมภาพ', on: display.text, disabled: false, title: 'ข้อความที่มุมภาพ · อักษรทิศ R/L, A/P, H/F ป้าย PRIOR และป้ายคนละคนไข้ยังแสดงเสมอ' },
    { action: 'lines', text: 'เส้นอ้างอิง (Show lines)', on: props.refLines, disabled: !props.canLines, title: 'เส้นบอกตำแหน่งของภาพในช่องอื่น' },
    { action: 'measurements', text: 'เส้นวัด', on: display.measurements, disabled: false, title: 'ซ่อนไว้ชั่วคราว ไม่ได้ลบ · วัดเส้นใหม่ = แสดงกลับทั้งหมด' },
    { action: 'overlays', text: 'DICOM overlay', on: display.overlays, disabled: false, title: 'เส้นหรือตัวอักษรที่เครื่องตรวจฝังมาในไฟล์ · ภาพใน MPR เปลี่ยนเมื่อเข้า MPR ครั้งถัดไป' },
    { action: 'patient', text: 'ข้อมูลคนไข้', on: !props.hideNames, disabled: false, title: 'ชื่อ HN และชื่อโรงพยาบาล' },
  ];
  const item = (e: (typeof entries)[number]) => (
    <button
      key={e.action}
      type="button"
      role="menuitemcheckbox"
      aria-checked={e.on}
      className="menu-item"
      disabled={e.disabled}
      title={e.title}
      onClick={() => props.onAction(e.action)}
    >
      <span className="menu-check">{e.on ? '✓' : ''}</span>
      <span>{e.text}</span>
      <span className="menu-key">{VIEW_KEYS[e.action]}</span>
    </button>
  );
  return (
    <div className="menu-anchor" ref={anchor}>
      <button
        type="button"
        className={somethingHidden ? 'on' : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        title={open ? undefined : somethingHidden ? 'มีบางอย่างซ่อนอยู่ · กดเพื่อดู' : 'แสดงหรือซ่อน: ตัวหนังสือบนภาพ เส้นอ้างอิง ข้อมูลคนไข้ เส้นวัด DICOM overlay'}
        onClick={toggle}
      >
        แสดง ▾
      </button>
      {open && (
        <div role="menu" className="context-menu view-menu">
          {entries.map(item)}
          <div className="menu-sep" role="separator" />
          {item({ action: 'tags', text: 'DICOM tags', on: props.tags, disabled: !props.hasImage, title: 'ข้อมูลทั้งหมดในไฟล์ของภาพที่เลือก' })}
        </div>
      )}
    </div>
  );
}
