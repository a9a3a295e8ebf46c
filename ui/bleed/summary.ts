// The Bleed summary: the latest result of the active cell turned into a
// generated summary image, shown on the slice where the region is largest.
import type { StackViewport } from '@cornerstonejs/core';
import { countUsage } from '../app/viewerHooks';
import type { SummaryRequest } from '../clinical/summaryImage';
import type { SummaryStep } from '../clinical/summaryStep';
import { bleedResultOf } from './display';
import { formatMl } from './rules';

export const BLEED_SUMMARY_TEXT = {
  noResult: 'วัด Bleed volume ในช่องนี้ก่อน (More › Bleed volume หรือกด J)',
  noSlice: 'สร้างภาพสรุปไม่ได้: โหลด slice ที่ก้อนใหญ่ที่สุดไม่สำเร็จ',
  moved: 'สร้างภาพสรุปไม่ได้: ภาพในช่องนี้เปลี่ยนไประหว่างเตรียม ลองอีกครั้ง',
};

export const BLEED_SUMMARY_FILE = 'Bleed volume';
/** The picture settles this long on the largest slice before it is taken. */
const SETTLE_MS = 300;
const SERIES_NUMBER = 9902;

export function bleedSummaryRequest(r: { ml: number; abc2: number; meanHu: number; slices: number }): SummaryRequest {
  return {
    title: `Bleed volume ≈ ${formatMl(r.ml)} mL`,
    lines: [
      `ABC/2 = ${formatMl(r.abc2)} mL (Kothari) · เฉลี่ย ${Math.round(r.meanHu)} HU`,
      `พบใน ${r.slices} slice · ภาพนี้คือ slice ที่ก้อนใหญ่ที่สุด`,
      'สีแดง = ส่วนที่นับ (ความหนาแน่นแบบเลือดสด 48–100 HU ที่ต่อเนื่องกับจุดที่คลิก)',
      'ถ้าสีแดงลามเข้า ventricle ปริมาตรนี้รวม IVH ด้วย · เลือดที่จางกว่าปกติอาจนับได้น้อยกว่าจริง',
    ],
    credit: 'แพทย์เลือกจุดเริ่มและตรวจขอบเขต · Calvora คำนวณและสร้างภาพนี้',
    description: 'Calvora Bleed volume (generated)',
    seriesNumber: SERIES_NUMBER,
  };
}

/** The summary of the viewport's latest result through the window's summary step. */
export async function bleedSummary(vp: StackViewport | null, say: (text: string) => void, step: SummaryStep): Promise<void> {
  const result = bleedResultOf(vp);
  if (!vp || !result) {
    say(BLEED_SUMMARY_TEXT.noResult);
    return;
  }
  countUsage('use.bleed-summary');
  // Found by its image: files of the series that arrived since may stand before it.
  const largest = vp.getImageIds().indexOf(result.largestImage);
  try {
    if (largest < 0) throw new Error('gone');
    await vp.setImageIdIndex(largest);
  } catch {
    say(BLEED_SUMMARY_TEXT.noSlice);
    return;
  }
  vp.render();
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  if (vp.getCurrentImageIdIndex() !== largest || bleedResultOf(vp) !== result) {
    say(BLEED_SUMMARY_TEXT.moved);
    return;
  }
  await step(BLEED_SUMMARY_FILE, vp, bleedSummaryRequest(result));
}
