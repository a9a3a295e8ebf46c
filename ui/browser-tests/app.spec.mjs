import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

export const tests = [
  {
    name: 'files chosen in the page open, the first image renders and bad files are skipped',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      const study = uid();
      const series = uid();
      const hostile = '<img src=x onerror="window.__pwned=1">';
      const slices = [1, 2, 3].map((n) => ({
        name: `IM${n}`,
        mimeType: 'application/dicom',
        buffer: ctSlice({
          studyUid: study,
          seriesUid: series,
          instanceNumber: n,
          position: [0, 0, n],
          who: { name: '<b>BOLD</b>' },
          extra: [[0x00081030, 'LO', hostile]],
        }),
      }));
      const junk = { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not an image') };
      const cut = { name: 'cut.dcm', mimeType: 'application/dicom', buffer: slices[0].buffer.subarray(0, 300) };
      await page.setInputFiles('input[type=file]', [...slices, junk, cut]);
      await page.waitForFunction(() => document.documentElement.dataset.firstImage === 'shown', null, {
        timeout: 20000,
      });
      const status = await page.textContent('.statusbar');
      assert.match(status, /3 ภาพ/);
      assert.match(status, /ข้ามไป 2 ไฟล์/);
      // The patient name is shown as text: nothing of it became an element.
      const shown = await page.textContent('.patient');
      assert.ok(shown.includes(hostile) && shown.includes('<b>BOLD</b>'), shown);
      assert.equal(await page.locator('.toolbar img, .toolbar b').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      const shot = await page.locator('.cell canvas').screenshot();
      assert.ok(shot.length > 1000);
      const drawn = await page.evaluate(() => {
        const c = document.querySelector('.cell canvas');
        const p = document.createElement('canvas');
        p.width = c.width;
        p.height = c.height;
        const ctx = p.getContext('2d');
        ctx.drawImage(c, 0, 0);
        const d = ctx.getImageData(0, 0, p.width, p.height).data;
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 0) lit++;
        return lit;
      });
      assert.ok(drawn > 1000, `lit pixels ${drawn}`);
      assert.deepEqual(errors, []);
    },
  },
];
