// The bleed-volume measurement's user-facing texts. Shared by the page and the
// growth worker, so this module imports nothing.

const P = 'วัดปริมาตรเลือดออก';

export const BLEED_TEXT = {
  ctOnly: `${P}: ใช้กับ CT เท่านั้น`,
  wholeSeries: `${P}: ต้องเป็น CT ทั้ง series (หลาย slice)`,
  clickOnImage: 'คลิกบนภาพ',
  contrast: `${P}: series นี้ฉีดสารทึบแสง · ใช้กับ CT สมองที่ไม่ฉีดสีเท่านั้น (วัดเองด้วย Length หรือ ROI ได้)`,
  bodyPart: (part: string) => `${P}: series นี้ระบุส่วนที่ตรวจเป็น ${part} · ใช้กับ CT สมองเท่านั้น`,
  loadingMissing: (n: number) => `${P}: กำลังโหลด slice ที่ยังไม่มา (${n})…`,
  noPositions: `${P}: ไม่มีข้อมูลตำแหน่ง slice`,
  unevenSpacing: `${P}: ระยะห่างระหว่าง slice ไม่เท่ากัน (หรือมีภาพซ้ำ)`,
  noPixelSize: `${P}: ภาพนี้ไม่มีข้อมูลขนาด pixel จึงคิดปริมาตรไม่ได้`,
  searching: `${P}: กำลังหาขอบเขต…`,
  notFresh: (hu: number) => `${P}: จุดที่คลิกไม่ใช่เลือดสด (≈ ${hu} HU) · คลิกกลางก้อนเลือด (นับช่วง 48–100 HU)`,
  noSeed: `${P}: หาเนื้อเลือดตรงจุดที่คลิกไม่เจอ · คลิกกลางก้อนเลือด`,
  unequalSizes: `${P}: ภาพใน series นี้ขนาดไม่เท่ากัน`,
  overCap: (ml: number) => `${P}: ส่วนที่หนาแน่นเท่าเลือดต่อกันเกิน ${ml} mL (ไม่ใช่ก้อนเดียว) · วัดเองด้วย Length หรือ ROI`,
  /** The growth's time bound (the page stays responsive; this ends a runaway search). */
  tooLong: (seconds: number) => `${P}: ค้นหาขอบเขตนานเกิน ${seconds} วินาที · คลิกกลางก้อนเลือด หรือวัดเองด้วย Length หรือ ROI`,
  seriesChanged: `${P}: ยกเลิก เพราะช่องนี้เปลี่ยนไปแสดง series อื่นระหว่างวัด`,
  failed: (message: string) => `วัดปริมาตรเลือดออกไม่ได้: ${message}`,
  result: (ml: string, abc2: string, meanHu: number, slices: number) =>
    `ปริมาตรเลือดออก ≈ ${ml} mL (ABC/2 = ${abc2} mL) · เฉลี่ย ${meanHu} HU · ${slices} slice · สีแดงคือส่วนที่นับ (รวมเลือดใน ventricle ถ้าต่อกัน) เลื่อนตรวจให้ครบทุก slice`,
  arrow: (ml: string, abc2: string) => `Bleed ≈ ${ml} mL · ABC/2 ${abc2} mL`,
};
