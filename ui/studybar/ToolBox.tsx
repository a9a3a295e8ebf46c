// The bar's tool box: layouts, the two sync switches, the reference-line
// switch, the View menu and the collapse toggle.
import { Icon } from '../chrome/icons';
import { ViewMenu, type ViewAction } from '../chrome/ViewMenu';
import type { Layout } from '../viewer/cells';
import { LayoutButtons } from './LayoutPicker';

export interface ToolBoxProps {
  layout: Layout;
  cellCount: number;
  sync: { slice: boolean; voi: boolean };
  partnerOpen: boolean;
  refLines: boolean;
  hasImage: boolean;
  tagsOpen: boolean;
  hideNames: boolean;
  collapsed: boolean;
  onLayout(layout: Layout): void;
  onSyncSlice(): void;
  onSyncVoi(): void;
  onRefLines(): void;
  onView(action: ViewAction): void;
  onToggle(): void;
}

function Switch({ icon, label, title, on, disabled, onClick }: { icon: string; label: string; title: string; on: boolean; disabled: boolean; onClick(): void }) {
  return (
    <button type="button" className={on ? 'with-icon on' : 'with-icon'} aria-pressed={on} title={title} disabled={disabled} onClick={onClick}>
      <Icon name={icon} />
      <span className="btn-label">{label}</span>
    </button>
  );
}

export function ToolBox(p: ToolBoxProps) {
  const syncOff = p.cellCount < 2 && !p.partnerOpen;
  return (
    <div className="sb-tools">
      <LayoutButtons layout={p.layout} onLayout={p.onLayout} />
      <Switch
        icon="sync-scroll"
        label="Sync view"
        title="เลื่อนภาพ/ซูม/pan ไปพร้อมกันทุกช่อง และทั้งสองหน้าต่าง · ถ้าเป็นการตรวจคนละครั้ง ให้เลื่อนทุกช่องไปที่ตำแหน่งเดียวกันก่อน แล้วค่อยกด"
        on={p.sync.slice}
        disabled={syncOff}
        onClick={p.onSyncSlice}
      />
      <Switch icon="sync-wl" label="Sync W/L" title="ปรับ W/L ไปพร้อมกันทุกช่อง และทั้งสองหน้าต่าง" on={p.sync.voi} disabled={syncOff} onClick={p.onSyncVoi} />
      <Switch
        icon="ref-lines"
        label="Show lines"
        title="เส้นบอกตำแหน่ง: ทุกช่องแสดงว่าภาพในช่องอื่นตัดอยู่ตรงไหน เช่น บน axial เห็นตำแหน่ง sagittal/coronal และบน sagittal เห็นตำแหน่ง axial (เส้นเขียว = ช่องที่เลือกอยู่, ฟ้า = ช่องอื่น)"
        on={p.refLines}
        disabled={p.cellCount < 2}
        onClick={p.onRefLines}
      />
      <ViewMenu refLines={p.refLines} canLines={p.cellCount > 1} hasImage={p.hasImage} tags={p.tagsOpen} hideNames={p.hideNames} onAction={p.onView} />
      <button
        type="button"
        className="sb-toggle"
        title={p.collapsed ? 'ขยายแถบ: การตรวจและ series (S)' : 'ย่อแถบเหลือบรรทัดเดียว ให้ภาพสูงขึ้น (S)'}
        onClick={p.onToggle}
      >
        {p.collapsed ? '▼ ขยาย' : '▲ ย่อ'}
      </button>
    </div>
  );
}
