// The toolbar's More menu: the measuring tools that do not stand in the
// toolbar, the time-intensity curve, DSA, ASPECTS and the Bleed-volume summary.
// Choosing an entry closes the menu before its callback runs.
import { TOOL_TABLE, toolKeyLabel, toolTitle } from '../tools/toolTable';
import { useDropMenu } from './dropMenu';
import { Icon } from './icons';
import { ToolButton, toolIcon } from './ToolButton';

export interface MoreMenuProps {
  tool: string;
  disabled: boolean;
  onSelectTool(id: string): void;
  onTimeCurve(): void;
  onDsa(): void;
  onAspects(): void;
  onBleedSummary(): void;
}

const MORE_TOOLS = TOOL_TABLE.filter((r) => r.more);
/** The button makes room for its longest label, so choosing a tool moves nothing in the toolbar. */
const LONGEST_LABEL = ['More', ...MORE_TOOLS.map((r) => r.label)].reduce((a, b) => (b.length > a.length ? b : a));

const ACTIONS = [
  {
    key: 'onTimeCurve',
    icon: 'roi',
    text: 'Time curve ของ ROI',
    title: 'กราฟค่าเฉลี่ยใน ROI (วงรี) ของภาพนี้ เทียบทุก phase / ทุก frame ที่ตำแหน่งเดียวกัน',
  },
  {
    key: 'onDsa',
    icon: 'invert',
    text: 'DSA (ลบภาพ mask)',
    title: 'DSA: ภาพหลาย frame (เช่น angiography) ลบด้วยภาพ mask ให้เหลือแต่เส้นเลือดที่มีสารทึบแสง · กดอีกครั้งเพื่อปิด',
  },
  null,
  {
    key: 'onAspects',
    icon: 'mpr',
    text: 'ASPECTS (CT stroke)',
    title: 'ASPECTS ของ CT สมองไม่ฉีดสี: แพทย์คลิกเลือก 10 บริเวณ โปรแกรมรวมคะแนนและสร้างภาพสรุป',
  },
  {
    key: 'onBleedSummary',
    icon: 'bleed',
    text: 'ภาพสรุป Bleed volume',
    title: 'ภาพใหม่จากผล Bleed volume ล่าสุดของช่องนี้: slice ที่ก้อนใหญ่สุด + ปริมาตร + ข้อความว่าโปรแกรมสร้าง',
  },
] as const;

export function MoreMenu(props: MoreMenuProps) {
  const { open, anchor, toggle, close } = useDropMenu();
  const current = MORE_TOOLS.find((r) => r.id === props.tool);
  const choose = (run: () => void) => {
    close();
    run();
  };
  return (
    <div className="menu-anchor" ref={anchor}>
      <ToolButton
        icon={current ? toolIcon(current.id) : 'more'}
        label={current ? current.label : 'More'}
        room={LONGEST_LABEL}
        className={current || open ? 'on' : undefined}
        title={open ? undefined : 'เครื่องมือวัดเพิ่มเติม: Polygon, Polyline, Deviation, Pencil, Bleed volume'}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={props.disabled}
        onClick={toggle}
      />
      {open && (
        <div role="menu" className="context-menu export-menu">
          {MORE_TOOLS.map((r) => (
            <button
              key={r.id}
              type="button"
              role="menuitemradio"
              aria-checked={r.id === props.tool}
              className="menu-item"
              title={toolTitle(r)}
              onClick={() => choose(() => props.onSelectTool(r.id))}
            >
              <Icon name={toolIcon(r.id)} />
              <span>{r.label}</span>
              <span className="menu-key">{toolKeyLabel(r.id)}</span>
            </button>
          ))}
          <div className="menu-sep" role="separator" />
          {ACTIONS.map((a, i) =>
            a ? (
              <button key={a.key} type="button" role="menuitem" className="menu-item" title={a.title} onClick={() => choose(props[a.key])}>
                <Icon name={a.icon} />
                <span>{a.text}</span>
              </button>
            ) : (
              <div key={`sep${i}`} className="menu-sep" role="separator" />
            ),
          )}
        </div>
      )}
    </div>
  );
}
