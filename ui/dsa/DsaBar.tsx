// The DSA bar of the cell that shows a subtracted run: the mask frame, mask =
// the shown frame, one-pixel nudges of the mask, the automatic shift, off.
export type DsaAction = 'mask' | 'auto' | 'off' | [number, number];

const NUDGES: [string, [number, number], string][] = [
  ['←', [-1, 0], 'เลื่อน mask ไปซ้าย 1 pixel'],
  ['↑', [0, -1], 'เลื่อน mask ขึ้น 1 pixel'],
  ['↓', [0, 1], 'เลื่อน mask ลง 1 pixel'],
  ['→', [1, 0], 'เลื่อน mask ไปขวา 1 pixel'],
];

export function DsaBar({ mask, dx, dy, onAction }: { mask: number; dx: number; dy: number; onAction(action: DsaAction): void }) {
  return (
    <div className="cell-bar dsa-bar">
      <span>DSA · mask {mask + 1}</span>
      <button type="button" title="ใช้ frame ที่ดูอยู่เป็น mask (ภาพก่อนสารทึบแสงมา)" onClick={() => onAction('mask')}>
        Mask = นี้
      </button>
      {NUDGES.map(([text, shift, title]) => (
        <button key={text} type="button" title={title} onClick={() => onAction(shift)}>
          {text}
        </button>
      ))}
      <span className="dsa-shift">{`${dx}, ${dy}`}</span>
      <button type="button" title="หาการเลื่อน mask ที่เหลือเงาน้อยที่สุดสำหรับ frame นี้ (แก้ผู้ป่วยขยับ)" onClick={() => onAction('auto')}>
        Auto
      </button>
      <button type="button" title="ปิด DSA กลับไปภาพเดิม" onClick={() => onAction('off')}>
        Off
      </button>
    </div>
  );
}
