// The toolbar's groups of tools and image actions: the left-button tools, the
// image actions with the Presets selector, the measurement actions and the
// place of the Export menu. They only show state and report choices to the commands.
import type { ReactNode } from 'react';
import { Icon } from '../chrome/icons';
import { MoreMenu } from '../chrome/MoreMenu';
import { ToolButton, toolIcon } from '../chrome/ToolButton';
import { FILTERS, filterOf, flip, resetView, rotateBy, toggleInvert } from '../tools/view';
import type { PresetEntry } from '../tools/presets';
import type { CommandOps } from './commandOps';
import { MPR_TOOLS } from './commandOps';
import { MPR_BUILDING } from '../mpr/tables';
import { TOOL_TABLE, toolTitle } from '../tools/toolTable';
import type { ViewerView } from './viewerState';

export { ToolButton };

const PRESETS_TITLE =
  'W/L preset, กำหนด W/L เอง (⇧W), preset ของคุณเอง และฟิลเตอร์ภาพ · ปุ่มลัด: CT 1 Brain 2 Subdural 3 Stroke 4 Lung 5 Mediastinum 6 Abdomen 7 Liver 8 Bone · X-ray 1, 2… = ค่าในไฟล์ · 9 = Full range';

function PresetsSelector({ presets, disabled, mpr, filter, commands }: { presets: PresetEntry[]; disabled: boolean; mpr: boolean; filter: string; commands: CommandOps }) {
  const groups = [...new Set(presets.map((p) => p.group))];
  const own = presets.filter((p) => p.own !== undefined);
  return (
    <label className={disabled ? 'select-btn disabled' : 'select-btn'} title={PRESETS_TITLE}>
      <Icon name="presets" />
      <span>Presets</span>
      <select
        aria-label="Presets"
        value=""
        disabled={disabled}
        onChange={(e) => {
          const v = e.target.value;
          // The window's keys work again at once: a focused select keeps them.
          e.currentTarget.blur();
          if (v === 'custom') commands.askWindow();
          else if (v === 'save') void commands.savePreset();
          else if (v.startsWith('del:')) commands.deletePreset(Number(v.slice(4)));
          else if (v.startsWith('f:')) commands.applyFilter(v.slice(2));
          else if (v !== '') {
            const p = presets[Number(v)];
            if (p) commands.applyTypedPreset(p);
          }
        }}
      >
        <option value="" disabled>
          Presets
        </option>
        <option value="custom">กำหนด W/L เอง… (⇧W)</option>
        {groups.map((g) => (
          <optgroup key={g} label={g}>
            {presets.map((p, i) =>
              p.group === g ? (
                <option key={i} value={String(i)}>
                  {`${p.key !== undefined ? `${p.key}  ` : '    '}${p.label} (${Math.round(p.ww)}/${Math.round(p.wl)})`}
                </option>
              ) : null,
            )}
          </optgroup>
        ))}
        {!mpr && (
          <optgroup label={own.length ? 'แก้ไข My presets' : 'My presets'}>
            <option value="save">＋ บันทึก W/L ตอนนี้เป็น preset…</option>
            {own.map((p) => (
              <option key={`del${p.own}`} value={`del:${p.own}`}>{`✕ ลบ ${p.label}`}</option>
            ))}
          </optgroup>
        )}
        {!mpr && (
          <optgroup label="Filter (แค่การแสดงผล ค่าที่วัดไม่เปลี่ยน)">
            {FILTERS.map((f) => (
              <option key={f.key} value={`f:${f.key}`}>{`${f.key === filter ? '✓ ' : '    '}${f.label}`}</option>
            ))}
          </optgroup>
        )}
      </select>
    </label>
  );
}

export interface ToolbarGroupsProps {
  view: ViewerView;
  commands: CommandOps;
  hasImage: boolean;
  /** The Export menu, drawn by the exports. */
  exportMenu?: ReactNode;
  /** Cine plays in the active cell. */
  cinePlaying: boolean;
  onCine(): void;
  onDsa(): void;
  onBleedSummary(): void;
}

export function ToolbarGroups({ view, commands, hasImage, exportMenu, cinePlaying, onCine, onDsa, onBleedSummary }: ToolbarGroupsProps) {
  const { ui } = view;
  const mpr = !!ui.mpr;
  const building = mpr && !ui.mprReady;
  const imageToolsOff = !hasImage || mpr;
  const vp = commands.activeViewport();
  const filter = vp && hasImage ? filterOf(vp) : 'none';
  // The preset list follows the image, the presets version and MPR.
  const presets = hasImage || mpr ? commands.presets() : [];
  void ui.presetsVersion;
  const rows = TOOL_TABLE.filter((r) => !r.more);
  const canCine = (view.model.cells[view.model.active]?.imageIds.length ?? 0) > 1;
  return (
    <>
      <span className="group" role="radiogroup" aria-label="เครื่องมือเมาส์ซ้าย">
        {rows.map((r) => {
          const on = ui.tool === r.id && !ui.mprCrosshair;
          return (
            <ToolButton
              key={r.id}
              icon={toolIcon(r.id)}
              label={r.label}
              role="radio"
              aria-checked={on}
              className={on ? 'on' : undefined}
              title={toolTitle(r)}
              disabled={!hasImage && !mpr ? true : mpr && !MPR_TOOLS.includes(r.id)}
              onClick={() => commands.selectTool(r.id)}
            />
          );
        })}
        <MoreMenu
          tool={ui.mprCrosshair ? '' : ui.tool}
          disabled={imageToolsOff}
          onSelectTool={(id) => commands.selectTool(id)}
          onTimeCurve={() => void commands.timeCurve()}
          onDsa={onDsa}
          onAspects={commands.openAspects}
          onBleedSummary={onBleedSummary}
        />
      </span>
      <span className="group">
        <ToolButton icon="invert" label="Invert" title="กลับสีขาว-ดำ (I)" disabled={imageToolsOff} onClick={() => commands.withImage(toggleInvert)} />
        <ToolButton icon="rotate" label="Rotate" title="หมุนขวา 90° (R) · หมุนซ้าย (Shift+R)" disabled={imageToolsOff} onClick={() => commands.withImage((v) => rotateBy(v, 90))} />
        <ToolButton icon="flip" label="Flip" title="พลิกซ้าย-ขวา (F) · พลิกบน-ล่าง (V)" disabled={imageToolsOff} onClick={() => commands.withImage((v) => flip(v, 'h'))} />
        <PresetsSelector presets={presets} disabled={!hasImage && !mpr} mpr={mpr} filter={filter} commands={commands} />
        <ToolButton icon="reset" label="Reset" title="ภาพกลับเป็นเหมือนตอนเปิด (Home)" disabled={imageToolsOff} onClick={() => commands.withImage(resetView)} />
        <ToolButton
          icon={cinePlaying ? 'pause' : 'play'}
          label="Cine"
          className={cinePlaying ? 'on' : undefined}
          aria-pressed={cinePlaying}
          title="เล่นภาพต่อเนื่อง (Space) · CT/MR เลื่อนทีละ slice · ultrasound เล่นคลิป"
          disabled={imageToolsOff || !canCine}
          onClick={onCine}
        />
        <ToolButton
          icon="mpr"
          label={building ? 'MPR…' : 'MPR'}
          className={building ? 'on building' : mpr ? 'on' : undefined}
          aria-pressed={mpr}
          aria-busy={building}
          title={building ? `${MPR_BUILDING} · ออกจาก MPR (Esc)` : mpr ? 'ออกจาก MPR (Esc)' : 'MPR: ดู axial, coronal, sagittal จาก CT/MR series นี้'}
          disabled={!mpr && (!hasImage || !commands.canMpr())}
          onClick={() => (mpr ? commands.leaveMpr() : void commands.enterMpr())}
        />
      </span>
      <span className="group">
        <ToolButton
          icon="calibrate"
          label="Calibrate"
          title="เทียบขนาดกับวัตถุที่รู้ขนาดจริง: ลากเส้น Length บนวัตถุนั้นก่อน"
          disabled={imageToolsOff}
          onClick={() => void commands.calibrate()}
        />
        <ToolButton
          icon="delete"
          label="Delete"
          title="ลบเส้นที่วัดทีละเส้น: เส้นที่คลิกเลือกไว้ ไม่งั้นเส้นล่าสุดบนภาพนี้ · กดซ้ำ = ถอยไปเส้นก่อนหน้า (Delete)"
          disabled={!hasImage}
          onClick={() => commands.deleteMeasurement()}
        />
        <ToolButton
          icon="clear"
          label="Clear"
          title="ลบเส้นที่วัดทั้งหมด ทุกภาพ (รวมที่บันทึกไว้) · ถามยืนยันก่อน"
          disabled={imageToolsOff}
          onClick={() => void commands.clearAllMeasurements()}
        />
      </span>
      {exportMenu && <span className="group">{exportMenu}</span>}
    </>
  );
}
