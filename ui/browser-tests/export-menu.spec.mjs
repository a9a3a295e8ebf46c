// The toolbar's Export menu in the viewer window: its button, entries, notes
// and separators, what it disables, and how it closes.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

function files(n) {
  const study = uid();
  const series = uid();
  return Array.from({ length: n }, (_, i) => ({
    name: `IM${i + 1}`,
    mimeType: 'application/dicom',
    buffer: ctSlice({ studyUid: study, seriesUid: series, instanceNumber: i + 1, position: [0, 0, i * 2] }),
  }));
}

const MENU = '.toolbar [role=menu].context-menu.export-menu';

/** The menu as the user reads it: entries (text, disabled), notes and separators in order. */
const menuLines = (page) =>
  page.evaluate(
    (sel) =>
      [...document.querySelector(sel).children].map((el) =>
        el.getAttribute('role') === 'separator'
          ? '—'
          : el.classList.contains('menu-note')
            ? `note ${el.className}: ${el.textContent}`
            : `${el.disabled ? '(off) ' : ''}${el.querySelector('.icon') ? '[icon] ' : ''}${el.textContent}`,
      ),
    MENU,
  );

export const tests = [
  {
    name: 'the Export menu lists its entries, notes and separators; MP4 and sending are off without encoder or node; it closes on an outside press and Escape',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      const button = page.locator('.toolbar .menu-anchor > button[aria-haspopup=menu]', { hasText: 'Export' });
      assert.equal(await button.isDisabled(), true);
      await page.setInputFiles('input[data-testid=file-input]', files(3));
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/3');
      assert.equal(await button.getAttribute('title'), 'บันทึกภาพ PNG หรือวิดีโอ MP4 (ไม่มีชื่อ/HN ผู้ป่วย)');
      assert.equal(await button.locator('.icon').count(), 1);
      await button.click();
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      assert.match(await button.getAttribute('class'), /\bon\b/);
      assert.deepEqual(await menuLines(page), [
        '[icon] Copy: ภาพที่เห็น ไปวางในโปรแกรมอื่น',
        '—',
        '[icon] PNG: ภาพที่เห็น',
        '[icon] PNG: พร้อมเส้นที่วัด',
        '[icon] JPEG: พร้อมเส้นที่วัด',
        '[icon] BMP: พร้อมเส้นที่วัด',
        '(off) [icon] MP4: ทั้ง series (วิดีโอ)',
        'note menu-note no-video: เครื่องนี้บันทึกวิดีโอ MP4 ไม่ได้: ต้องใช้โปรแกรม Calvora บนเครื่อง (ตัวเข้ารหัส H.264)',
        'note menu-note: ไม่มีชื่อ/HN บนไฟล์ · ข้อความที่ฝังอยู่ในภาพเอง (เช่น ultrasound) ยังอยู่',
        '—',
        '[icon] DICOM: ไฟล์ของภาพนี้',
        '[icon] DICOM: ทั้ง series ลงโฟลเดอร์',
        'note menu-note: ไฟล์ DICOM มีชื่อ/HN ผู้ป่วยอยู่ข้างใน',
        '—',
        '(off) [icon] ส่งทั้ง series ไป DICOM PACS',
      ]);
      assert.equal(await page.getAttribute(`${MENU} [data-export=send-series]`, 'title'), 'ตั้ง DICOM PACS ก่อน: Settings › PACS');
      // A press outside closes it; so does Escape.
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      await page.mouse.click(box.x + 10, box.y + 10);
      await page.locator(MENU).waitFor({ state: 'detached' });
      await button.click();
      await page.locator(MENU).waitFor();
      await page.keyboard.press('Escape');
      await page.locator(MENU).waitFor({ state: 'detached' });
      // Choosing an entry closes the menu before it runs.
      await button.click();
      await page.locator(`${MENU} [data-export=png]`).click();
      await page.locator(MENU).waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    },
  },
];
