// The viewer's tool table: what the toolbar, the keyboard map and the settings
// dialog show for every mouse tool, and the shortcut letters the user may move.
import { getPrefs } from '../chrome/prefs';

export interface ToolRow {
  id: string;
  label: string;
  title: string;
  /** Default shortcut letter, empty for none. */
  key: string;
  toolName: string;
  /** Offered in the toolbar's "More" menu. */
  more?: boolean;
}

export const TOOL_TABLE: readonly ToolRow[] = [
  {
    id: 'scroll',
    label: 'Scroll',
    title:
      'เลื่อนดูภาพ (ค่าเริ่มต้น): กดซ้ายค้างแล้วลากขึ้น/ลง เลื่อนภาพได้เร็ว · กดล้อค้างแล้วลาก = W/L · ปุ่มขวาลาก = ซูม · ใช้เครื่องมืออื่นเสร็จแล้วกดปุ่มนี้หรือ Esc เพื่อกลับมา',
    key: '',
    toolName: 'StackScroll',
  },
  {
    id: 'cursor',
    label: 'Cursor',
    title: 'เคอร์เซอร์เชื่อมช่อง: กดหรือลากบนภาพ (เช่น axial) ช่องอื่นของการตรวจเดียวกันเลื่อนไปที่จุดนั้นทันที (เช่น sagittal) (X)',
    key: 'x',
    toolName: 'LinkedCursor',
  },
  { id: 'wl', label: 'W/L', title: 'ปรับแสง/คอนทราสต์ (W)', key: 'w', toolName: 'WindowLevel' },
  { id: 'pan', label: 'Pan', title: 'เลื่อนภาพ (P)', key: 'p', toolName: 'Pan' },
  { id: 'zoom', label: 'Zoom', title: 'ซูม (Z)', key: 'z', toolName: 'Zoom' },
  { id: 'magnify', label: 'Loupe', title: 'แว่นขยาย กดค้างแล้วลาก (M)', key: 'm', toolName: 'Magnify' },
  { id: 'length', label: 'Length', title: 'วัดระยะ (L)', key: 'l', toolName: 'Length' },
  {
    id: 'autosize',
    label: 'Auto size',
    title:
      'วัดให้อัตโนมัติ: คลิกที่ก้อนหรือรอยโรค ระบบหาขอบตามสีที่เห็นแล้ววัดยาว × กว้าง · ลากจุดปลายแก้ได้ · เครื่องมือวัดเองยังใช้ได้เหมือนเดิม (Q)',
    key: 'q',
    toolName: 'AutoSize',
  },
  { id: 'angle', label: 'Angle', title: 'วัดมุม 3 จุด (A)', key: 'a', toolName: 'Angle' },
  { id: 'cobb', label: 'Cobb', title: 'Cobb angle: ลาก 2 เส้น (C)', key: 'c', toolName: 'CobbAngle' },
  { id: 'ctr', label: 'CTR', title: 'Cardiothoracic ratio: ลากเส้นความกว้างหัวใจ และทรวงอก (T)', key: 't', toolName: 'CTR' },
  { id: 'roi', label: 'ROI', title: 'วงรี: ค่าเฉลี่ย/SD/พื้นที่ (E)', key: 'e', toolName: 'EllipticalROI' },
  { id: 'probe', label: 'Probe', title: 'คลิกดูค่า HU (CT) หรือค่า pixel (ภาพอื่น) (U)', key: 'u', toolName: 'Probe' },
  { id: 'arrow', label: 'Arrow', title: 'ลูกศรพร้อมข้อความ (N)', key: 'n', toolName: 'ArrowAnnotate' },
  {
    id: 'polygon',
    label: 'Polygon',
    title: 'รูปหลายเหลี่ยม: คลิกทีละจุด ดับเบิลคลิกหรือคลิกจุดแรกเพื่อปิด · พื้นที่และเส้นรอบรูป (G)',
    key: 'g',
    toolName: 'Polygon',
    more: true,
  },
  {
    id: 'polyline',
    label: 'Polyline',
    title: 'เส้นหลายจุด: คลิกทีละจุด ดับเบิลคลิกเพื่อจบ · ความยาวรวม (O)',
    key: 'o',
    toolName: 'Polyline',
    more: true,
  },
  {
    id: 'deviation',
    label: 'Deviation',
    title: 'ระยะตั้งฉากจากจุดถึงเส้น เช่น midline shift: คลิก 2 จุดเป็นเส้นอ้างอิง แล้วคลิกจุดที่จะวัด (D)',
    key: 'd',
    toolName: 'Deviation',
    more: true,
  },
  { id: 'pencil', label: 'Pencil', title: 'ดินสอ: ลากวาดเส้นอิสระเพื่อทำเครื่องหมาย (B)', key: 'b', toolName: 'Pencil', more: true },
  {
    id: 'bleed',
    label: 'Bleed volume',
    title:
      'ปริมาตรเลือดออกใน CT สมอง: คลิกกลางก้อนเลือด ระบบนับเนื้อเลือดที่ต่อกันทุก slice เป็น mL พร้อม ABC/2 · สีแดงคือส่วนที่นับ · วัดเองยังได้เหมือนเดิม (J)',
    key: 'j',
    toolName: 'BleedVolume',
    more: true,
  },
];

/** The tools whose drawings are measurements the user keeps. */
export const MEASUREMENT_TOOLS: readonly string[] = [
  'Length',
  'Angle',
  'CobbAngle',
  'CTR',
  'EllipticalROI',
  'Bidirectional',
  'Probe',
  'ArrowAnnotate',
  'Polygon',
  'Polyline',
  'Deviation',
  'Pencil',
];

const MEASUREMENT_SET = new Set(MEASUREMENT_TOOLS);

export function isMeasurementTool(toolName: string | undefined): boolean {
  return !!toolName && MEASUREMENT_SET.has(toolName);
}

export function toolRow(id: string): ToolRow | undefined {
  return TOOL_TABLE.find((r) => r.id === id);
}

export function toolNameOf(id: string): string | undefined {
  return toolRow(id)?.toolName;
}

export function toolIdOf(toolName: string | undefined): string | undefined {
  return TOOL_TABLE.find((r) => r.toolName === toolName)?.id;
}

/** The tool the left button falls back to: the `left` preference's row, else the first row. */
export function defaultToolId(): string {
  const left = getPrefs().left;
  return toolRow(left) ? left : TOOL_TABLE[0].id;
}

/** The shortcut letter: the user's (possibly empty) when the `keys` preference has one, else the table's. */
export function toolKey(id: string): string {
  const keys = getPrefs().keys;
  if (Object.prototype.hasOwnProperty.call(keys, id)) return keys[id];
  return toolRow(id)?.key ?? '';
}

export function toolKeyLabel(id: string): string {
  const k = toolKey(id);
  if (k) return k.toUpperCase();
  return id === defaultToolId() ? 'Esc' : '';
}

const KEY_SUFFIX = / \([A-Z]\)$/;

/** The row's title ending in its current key letter in brackets (none when it has no letter). */
export function toolTitle(row: ToolRow): string {
  const base = row.title.replace(KEY_SUFFIX, '');
  const label = toolKeyLabel(row.id);
  return /^[A-Z]$/.test(label) ? `${base} (${label})` : base;
}
