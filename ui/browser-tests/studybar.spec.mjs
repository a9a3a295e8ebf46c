// The study bar in the real page: the opened study's series are listed with
// thumbnails; a click puts a series into the active cell and a drag puts it
// into the cell it is dropped on.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

function twoSeries() {
  const study = uid();
  const files = [];
  for (const [n, description] of [
    [1, 'AXIAL'],
    [2, 'BONE'],
  ]) {
    const series = uid();
    for (let i = 0; i < 4; i++) {
      const px = new Int16Array(64 * 64);
      for (let p = 0; p < px.length; p++) px[p] = (p % 64 < 32 ? 100 : 600) * n + i * 20;
      files.push({
        name: `S${n}IM${i + 1}`,
        mimeType: 'application/dicom',
        buffer: ctSlice({ studyUid: study, seriesUid: series, seriesNumber: n, instanceNumber: i + 1, position: [0, 0, i * 2], seriesDescription: description, studyDate: '20250315' }),
      });
    }
  }
  return files;
}

const seText = (page, cell) => page.locator(`.cell[data-cell="${cell}"] .se`).textContent();

export const tests = [
  {
    name: 'clicking a series fills the active cell; dragging one fills the cell under the pointer',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      await page.setInputFiles('input[data-testid=file-input]', twoSeries());
      await page.waitForSelector('.study-bar .sb-item');
      assert.equal(await page.locator('.study-bar .sb-item').count(), 2);
      assert.match(await page.locator('.study-bar .sb-block-head').textContent(), /^15\/03\/2025/);
      await page.waitForSelector('.cell[data-cell="0"] .se');
      const first = await seText(page, 0);
      const other = first.includes('1') ? 'BONE' : 'AXIAL';
      await page.locator('.study-bar .sb-item', { hasText: other }).click();
      await page.waitForFunction((want) => document.querySelector('.cell[data-cell="0"] .se')?.textContent.trim() === want, other === 'BONE' ? 'Se 2' : 'Se 1');
      assert.equal(await page.locator('.study-bar .sb-item.active', { hasText: other }).count(), 1);
      // A thumbnail drawn from a held image has lit pixels.
      await page.waitForTimeout(500);
      const lit = await page.evaluate(() => {
        const c = document.querySelector('.study-bar .series-thumb');
        const d = c.getContext('2d')?.getImageData(0, 0, c.width, c.height).data ?? [];
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 10) n++;
        return n;
      });
      assert.ok(lit > 100, `thumbnail lit pixels ${lit}`);

      // Two cells, then drag the first series onto cell 1.
      assert.ok((await page.locator('.cell').count()) >= 2);
      {
        const back = other === 'BONE' ? 'AXIAL' : 'BONE';
        const dt = await page.evaluateHandle(() => new DataTransfer());
        await page.locator('.study-bar .sb-item', { hasText: back }).dispatchEvent('dragstart', { dataTransfer: dt });
        const box = await page.locator('.cell[data-cell="1"]').boundingBox();
        const at = { clientX: box.x + box.width / 2, clientY: box.y + box.height / 2, dataTransfer: dt };
        await page.locator('.cell[data-cell="1"]').dispatchEvent('dragover', at);
        await page.locator('.cell[data-cell="1"]').dispatchEvent('drop', at);
        await page.waitForFunction((want) => document.querySelector('.cell[data-cell="1"] .se')?.textContent.trim() === want, back === 'BONE' ? 'Se 2' : 'Se 1');
      }
      assert.deepEqual(errors, []);
    },
  },
];
