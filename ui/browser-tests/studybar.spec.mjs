// The study bar in the real page: series and study rows go into cells by
// click and by a real pointer drag, the layout buttons and the custom picker
// change the grid, the bar collapses to one line, the patient chooser shows
// another patient of the window and Close All clears it all.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

function studyFiles({ study = uid(), date = '20250315', who = { name: 'BAR^ONE', id: '1001' }, series }) {
  const files = [];
  for (const { number, description } of series) {
    const seriesUid = uid();
    for (let i = 0; i < 4; i++) {
      const px = new Int16Array(64 * 64);
      for (let p = 0; p < px.length; p++) px[p] = (p % 64 < 32 ? 100 : 600) * number + i * 20;
      files.push({
        name: `${study.slice(-6)}-${number}-${i + 1}`,
        mimeType: 'application/dicom',
        buffer: ctSlice({ pixels: px, studyUid: study, seriesUid, seriesNumber: number, instanceNumber: i + 1, position: [0, 0, i * 2], seriesDescription: description, studyDate: date, who }),
      });
    }
  }
  return files;
}

async function load(page, baseUrl, files) {
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  await page.setInputFiles('input[data-testid=file-input]', files);
  // The first series shows while later files still register: wait for the load's end.
  await page.waitForFunction(() => performance.getEntriesByName('clv-load-end').length > 0);
  await page.waitForSelector('.cell[data-cell="0"] .se');
}

const seOf = (page, cell) => page.locator(`.cell[data-cell="${cell}"] .se`).textContent().then((t) => t.trim());
const waitSe = (page, cell, want) =>
  page.waitForFunction(([c, w]) => document.querySelector(`.cell[data-cell="${c}"] .se`)?.textContent.trim() === w, [cell, want]);

/** A real pointer drag: press on the element, move in steps, release over the point. */
async function drag(page, from, to) {
  const a = await page.locator(from).boundingBox();
  const b = typeof to === 'string' ? await page.locator(to).boundingBox() : to;
  const x = b.x + (b.width ?? 0) / 2;
  const y = b.y + (b.height ?? 0) / 2;
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 3, a.y + a.height / 2 + 2);
  await page.mouse.move(x, y, { steps: 8 });
  await page.mouse.up();
}

export const tests = [
  {
    name: 'a series click fills the active cell and a pointer drag fills the cell under the pointer; thumbnails show the image',
    async run({ page, baseUrl, errors }) {
      await load(page, baseUrl, studyFiles({ series: [{ number: 1, description: 'AXIAL' }, { number: 2, description: 'BONE' }] }));
      assert.equal(await page.locator('.study-bar .sb-item').count(), 2);
      assert.match(await page.locator('.study-bar .sb-block-head').textContent(), /^15\/03\/2025/);
      const other = (await seOf(page, 0)) === 'Se 1' ? 'BONE' : 'AXIAL';
      await page.locator('.study-bar .sb-item', { hasText: other }).click();
      await waitSe(page, 0, other === 'BONE' ? 'Se 2' : 'Se 1');
      assert.equal(await page.locator('.study-bar .sb-item.active', { hasText: other }).count(), 1);
      // A thumbnail draws once its image has decoded.
      await page.waitForFunction(() => {
        const c = document.querySelector('.study-bar .series-thumb');
        const d = c?.getContext('2d')?.getImageData(0, 0, c.width, c.height).data ?? [];
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 10) n++;
        return n > 100;
      });
      assert.equal(await page.locator('.study-bar .series-thumb').first().evaluate((c) => Math.round(c.getBoundingClientRect().width)), 70);

      const back = other === 'BONE' ? 'AXIAL' : 'BONE';
      await drag(page, `.study-bar .sb-item:has-text("${back}")`, '.cell[data-cell="1"]');
      await waitSe(page, 1, back === 'BONE' ? 'Se 2' : 'Se 1');
      assert.equal(await page.locator('.drop-target').count(), 0);
      assert.equal(await page.locator('.drag-ghost').count(), 0);
      // Dropped on the study bar itself, a drag does nothing.
      const before = [await seOf(page, 0), await seOf(page, 1)];
      await drag(page, `.study-bar .sb-item:has-text("${other}")`, '.sb-patient');
      assert.deepEqual([await seOf(page, 0), await seOf(page, 1)], before);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a study row dragged onto a cell opens there; the layout buttons and the custom picker change the grid',
    async run({ page, baseUrl, errors }) {
      const files = [
        ...studyFiles({ date: '20250315', series: [{ number: 1, description: 'NEW AXIAL' }] }),
        ...studyFiles({ date: '20240101', series: [{ number: 7, description: 'OLD AXIAL' }] }),
      ];
      await load(page, baseUrl, files);
      await waitSe(page, 1, 'Se 7');
      assert.equal(await seOf(page, 0), 'Se 1');
      assert.deepEqual(await page.locator('.sb-row .sb-when > span:first-child').allTextContents(), ['15/03/2025', '01/01/2024']);
      await drag(page, '.sb-row:has-text("01/01/2024")', '.cell[data-cell="0"]');
      await waitSe(page, 0, 'Se 7');
      assert.match(await page.getAttribute('.sb-row:has-text("01/01/2024")', 'class'), /active/);

      await page.click('.sb-layouts button[aria-label="1"]');
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 1);
      await page.click('button[aria-label="เลือกจำนวนช่องเอง"]');
      assert.equal(await page.textContent('.layout-picker .lp-size'), '1 แถว × 1 คอลัมน์ · 1 ช่อง');
      await page.hover('.lp-square[data-size="2x3"]');
      assert.equal(await page.textContent('.layout-picker .lp-size'), '2 แถว × 3 คอลัมน์ · 6 ช่อง');
      assert.equal(await page.locator('.lp-square.on').count(), 6);
      await page.click('.lp-square[data-size="2x3"]');
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 6);
      assert.equal(await page.locator('.layout-picker').count(), 0);
      assert.equal(await page.getAttribute('button[aria-label="เลือกจำนวนช่องเอง"]', 'title'), '2×3 · เลือกจำนวนช่องเอง เช่น 2×6');
      assert.equal(await page.getAttribute('button[aria-label="เลือกจำนวนช่องเอง"]', 'aria-pressed'), 'true');
      // Escape closes the popup without choosing.
      await page.click('button[aria-label="เลือกจำนวนช่องเอง"]');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.layout-picker').count(), 0);
      await page.click('.sb-layouts button[aria-label="2×2"]');
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 4);
      assert.equal(await page.getAttribute('.sb-layouts button[aria-label="2×2"]', 'aria-pressed'), 'true');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the bar collapses to one line and back; the patient chooser shows the other patient; Close All clears the window',
    async run({ page, baseUrl, errors }) {
      const files = [
        ...studyFiles({ date: '20250315', who: { name: 'FIRST^PERSON', id: '111' }, series: [{ number: 1, description: 'HEAD' }] }),
        ...studyFiles({ date: '20250316', who: { name: 'SECOND^PERSON', id: '222' }, series: [{ number: 5, description: 'CHEST' }] }),
      ];
      await load(page, baseUrl, files);
      await page.click('.sb-toggle');
      await page.waitForSelector('.study-bar.collapsed');
      assert.equal(await page.locator('.sb-series, .sb-studies, .sb-foot').count(), 0);
      assert.match(await page.textContent('.sb-line'), /^\d\d\/03\/2025 · CT$/);
      assert.equal(await page.evaluate(() => localStorage.getItem('clv.sidebar')), '0');
      assert.equal(await page.textContent('.sb-toggle'), '▼ ขยาย');
      await page.keyboard.press('s');
      await page.waitForSelector('.study-bar:not(.collapsed) .sb-series');
      assert.equal(await page.evaluate(() => localStorage.getItem('clv.sidebar')), '1');

      const chooser = page.locator('select[aria-label="เลือกคนไข้"]');
      assert.equal(await chooser.count(), 1);
      const shown = await page.textContent('.sb-name');
      const [first, disabled, entry] = await chooser.locator('option').allTextContents();
      assert.equal(first, '1/2 ▾');
      assert.equal(disabled, 'เลือกคนไข้');
      const otherName = shown === 'FIRST PERSON' ? 'SECOND PERSON' : 'FIRST PERSON';
      assert.equal(entry, `${otherName} · HN ${otherName === 'FIRST PERSON' ? '111' : '222'} · 1 การตรวจ`);
      await chooser.selectOption({ index: 2 });
      await page.waitForFunction((n) => document.querySelector('.sb-name')?.textContent === n, otherName);
      await waitSe(page, 0, otherName === 'FIRST PERSON' ? 'Se 1' : 'Se 5');
      // Hide-name mode masks the box and the chooser.
      await page.click('button[aria-label="Hide name/HN"]');
      assert.equal(await page.textContent('.sb-name'), 'ซ่อนชื่อ');
      assert.match(await page.textContent('.sb-id'), /^HN ••••• /);
      assert.equal((await chooser.locator('option').allTextContents())[2], 'คนไข้อีกคน 1 · 1 การตรวจ');

      await page.click('.sb-foot button:has-text("Close All")');
      await page.waitForFunction(() => document.documentElement.dataset.clvStudies === '0');
      await page.waitForFunction(() => !document.querySelector('.study-bar'));
      assert.equal(await page.locator('.cell .se').count(), 0);
      assert.deepEqual(errors, []);
    },
  },
];
