// The header of the MPR view: title, mode switch, and the controls of the
// mode shown (3D presets, views, movie, STL; or slab, crosshair, reset).
import { Icon } from '../chrome/icons';
import { useFreshInputOnly } from './staleClicks';
import type { SavedView } from './view3d';
import { MPR_BUILDING, SLAB_MODES, SLAB_THICKNESSES, STL_OPTIONS, presetsFor, type SlabKey, type StlKey } from './tables';

export type MprMode = 'planes' | '3d';

export interface MprHeaderProps {
  title: string;
  building: boolean;
  /** The 3D view is being made: its controls are not there yet. */
  building3d: boolean;
  mode: MprMode;
  onMode(mode: MprMode): void;
  modality: string;
  preset: string;
  onPreset(name: string): void;
  onReset3d(): void;
  onSaveView(): void;
  saved: SavedView[];
  onRestoreView(view: SavedView): void;
  canMovie: boolean;
  onMovie(): void;
  onStl(key: StlKey): void;
  slab: SlabKey;
  onSlab(mode: SlabKey): void;
  thickness: number;
  onThickness(mm: number): void;
  crosshair: boolean;
  onCrosshair(on: boolean): void;
  onResetPlanes(): void;
  onExit(): void;
}

function Radio({ on, label, title, disabled, busy, onPick }: { on: boolean; label: string; title: string; disabled?: boolean; busy?: boolean; onPick(): void }) {
  const className = [on && 'on', busy && 'building'].filter(Boolean).join(' ') || undefined;
  return (
    <button type="button" role="radio" aria-checked={on} aria-busy={busy || undefined} className={className} title={title} disabled={disabled} onClick={onPick}>
      {label}
    </button>
  );
}

/** The finished 3D view's controls; presses made before they were shown do not reach them. */
function Controls3d(p: MprHeaderProps) {
  const fresh = useFreshInputOnly();
  return (
    <span className="mpr-controls" {...fresh}>
      <select aria-label="3D preset" title="เลือกสิ่งที่จะแสดง" value={p.preset} onChange={(e) => p.onPreset(e.target.value)}>
        {presetsFor(p.modality).map((r) => (
          <option key={r.name} value={r.name}>
            {r.label}
          </option>
        ))}
      </select>
      <button type="button" title="กลับไปมุมมองด้านหน้า เห็นทั้งก้อน" onClick={p.onReset3d}>
        Reset
      </button>
      <button type="button" title="จำมุมมองนี้ไว้ (มุมและ preset) กดปุ่มเลขเพื่อกลับมาดู · อยู่จนออกจาก MPR" onClick={p.onSaveView}>
        Save view
      </button>
      {p.saved.map((v, i) => (
        <button key={i} type="button" className="mpr-chip" title={`กลับไปมุมมองที่ ${i + 1}`} onClick={() => p.onRestoreView(v)}>
          {i + 1}
        </button>
      ))}
      <button type="button" title="วิดีโอ MP4 หมุนรอบ 1 รอบ" disabled={!p.canMovie} onClick={p.onMovie}>
        Movie
      </button>
      {p.modality === 'CT' && (
        <select
          aria-label="Export STL"
          title="บันทึกพื้นผิวเป็นไฟล์ STL (สำหรับพิมพ์ 3 มิติ หรือโปรแกรม 3D อื่น)"
          value=""
          onChange={(e) => {
            const key = e.target.value as StlKey;
            e.target.value = '';
            if (key) p.onStl(key);
          }}
        >
          <option value="">STL…</option>
          {STL_OPTIONS.map((o) => (
            <option key={o.key} value={o.key}>
              {o.label}
            </option>
          ))}
        </select>
      )}
    </span>
  );
}

function ControlsPlanes(p: MprHeaderProps) {
  return (
    <>
      <div role="radiogroup" aria-label="Slab" className="mpr-group">
        {SLAB_MODES.map((m) => (
          <Radio key={m.key} on={p.slab === m.key} label={m.label} title={m.title} onPick={() => p.onSlab(m.key)} />
        ))}
      </div>
      <select
        aria-label="ความหนา slab"
        title="ความหนาของ slab (mm)"
        value={p.thickness}
        disabled={p.slab === 'normal'}
        onChange={(e) => p.onThickness(Number(e.target.value))}
      >
        {SLAB_THICKNESSES.map((mm) => (
          <option key={mm} value={mm}>{`${mm} mm`}</option>
        ))}
      </select>
      <button
        type="button"
        aria-pressed={p.crosshair}
        className={p.crosshair ? 'on' : undefined}
        title="ลากเส้นกากบาท: ทุกระนาบเลื่อนตาม · ลากจุดกลมบนเส้น: หมุนระนาบ (oblique)"
        onClick={() => p.onCrosshair(!p.crosshair)}
      >
        <Icon name="ref-cursor" />
        Crosshair
      </button>
      <button type="button" title="ระนาบกลับเป็น axial / coronal / sagittal ตรง ๆ (หลังหมุนเส้นกากบาท)" onClick={p.onResetPlanes}>
        <Icon name="reset" />
        Reset planes
      </button>
    </>
  );
}

export function MprHeader(p: MprHeaderProps) {
  return (
    <div className="mpr-header">
      <span className="mpr-title">{p.title + (p.building ? ` · ${MPR_BUILDING}` : '')}</span>
      <div role="radiogroup" aria-label="มุมมอง" className="mpr-group">
        <Radio on={p.mode === 'planes'} label="MPR" title="3 ระนาบ: axial, coronal, sagittal" onPick={() => p.onMode('planes')} />
        <Radio
          on={p.mode === '3d'}
          label={p.building3d ? '3D…' : '3D'}
          busy={p.building3d}
          title="3D volume rendering: ลากซ้าย = หมุน · ลากขวาหรือ scroll = ซูม · ลากปุ่มกลาง = เลื่อน"
          disabled={p.building}
          onPick={() => p.onMode('3d')}
        />
      </div>
      {p.mode === 'planes' ? <ControlsPlanes {...p} /> : !p.building3d && <Controls3d {...p} />}
      <span className="mpr-spacer" />
      <button type="button" title="กลับไปหน้าภาพปกติ (Esc)" onClick={p.onExit}>
        <Icon name="close-all" />
        Exit MPR
      </button>
    </div>
  );
}
