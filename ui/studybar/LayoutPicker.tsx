// The layout buttons of the bar and the custom picker: a popup of 6 × 4
// squares where hovering previews rows × columns and a click chooses them.
import { useState } from 'react';
import { Icon } from '../chrome/icons';
import { useDropMenu } from '../chrome/dropMenu';
import { isCustomLayout, layoutFor, LAYOUTS, MAX_COLS, MAX_ROWS, type Layout } from '../viewer/cells';

export function sizeLine(rows: number, cols: number): string {
  return `${rows} แถว × ${cols} คอลัมน์ · ${rows * cols} ช่อง`;
}

export function LayoutPicker({ layout, onLayout }: { layout: Layout; onLayout(layout: Layout): void }) {
  const { open, anchor, toggle, close } = useDropMenu();
  const [preview, setPreview] = useState<{ rows: number; cols: number } | null>(null);
  const custom = isCustomLayout(layout);
  const shown = preview ?? { rows: layout.rows, cols: layout.cols };
  const squares = [];
  for (let r = 1; r <= MAX_ROWS; r++) {
    for (let c = 1; c <= MAX_COLS; c++) {
      const lit = !!preview && r <= preview.rows && c <= preview.cols;
      squares.push(
        <button
          key={`${r}x${c}`}
          type="button"
          className={lit ? 'lp-square on' : 'lp-square'}
          aria-label={`${r}×${c}`}
          data-size={`${r}x${c}`}
          onMouseEnter={() => setPreview({ rows: r, cols: c })}
          onFocus={() => setPreview({ rows: r, cols: c })}
          onClick={() => {
            close();
            setPreview(null);
            onLayout(layoutFor(r, c));
          }}
        />,
      );
    }
  }
  return (
    <div className="menu-anchor" ref={anchor}>
      <button
        type="button"
        className={custom || open ? 'icon-only on' : 'icon-only'}
        aria-label="เลือกจำนวนช่องเอง"
        aria-pressed={custom}
        aria-haspopup="dialog"
        aria-expanded={open}
        title={`${custom ? `${layout.label} · ` : ''}เลือกจำนวนช่องเอง เช่น 2×6`}
        onClick={toggle}
      >
        <Icon name="layout-more" />
      </button>
      {open && (
        <div className="layout-picker" role="dialog" aria-label="เลือกจำนวนช่อง" onMouseLeave={() => setPreview(null)}>
          <div className="lp-grid" style={{ gridTemplateColumns: `repeat(${MAX_COLS}, 18px)` }}>
            {squares}
          </div>
          <div className="lp-size">{sizeLine(shown.rows, shown.cols)}</div>
          <div className="menu-note">2 แถว (3 คอลัมน์ขึ้นไป): ถ้าเปิดของเดิมอยู่ แถวบน = ปัจจุบัน แถวล่าง = ของเดิม</div>
        </div>
      )}
    </div>
  );
}

/** The radio group "แบ่งจอ": one button per fixed layout, then the custom picker. */
export function LayoutButtons({ layout, onLayout }: { layout: Layout; onLayout(layout: Layout): void }) {
  return (
    <span className="sb-layouts" role="radiogroup" aria-label="แบ่งจอ">
      {LAYOUTS.map((l) => (
        <button
          key={l.key}
          type="button"
          role="radio"
          aria-checked={layout.key === l.key}
          aria-pressed={layout.key === l.key}
          aria-label={l.label}
          title={l.title}
          className={layout.key === l.key ? 'icon-only on' : 'icon-only'}
          onClick={() => onLayout(l)}
        >
          <Icon name={l.icon} />
        </button>
      ))}
      <LayoutPicker layout={layout} onLayout={onLayout} />
    </span>
  );
}
