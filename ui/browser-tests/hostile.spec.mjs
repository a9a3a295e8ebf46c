// Small files that declare far more than they hold, opened in the viewer page
// as a user opens files: each is refused before the page holds what it
// declares, the opening summary says why, and a good file of the same batch
// is shown.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { deflatedBomb, pydicomDeflatedBomb, tinyFrames1, tinyFrames8 } from './hostile-fixtures.mjs';

const MiB = 1024 * 1024;
/** The page's limits (ui/viewer/deflated.ts, ui/viewer/frameLimit.ts). */
const MAX_INFLATED_BYTES = 512 * MiB;
const MAX_FRAMES = 50_000;

let files = {};

export async function setup({ fixtures }) {
  const at = (name) => path.join(fixtures, name);
  // One megabyte past the limit: inflating stops there.
  await deflatedBomb(at('deflated-past-limit-own.dcm'), MAX_INFLATED_BYTES + MiB);
  pydicomDeflatedBomb(at('deflated-past-limit-pydicom.dcm'), MAX_INFLATED_BYTES + MiB);
  tinyFrames8(at('frames-8bit-past-limit.dcm'), MAX_FRAMES + 1);
  tinyFrames1(at('frames-1bit-past-limit.dcm'), 8 * MAX_FRAMES);
  tinyFrames8(at('frames-8bit-at-limit.dcm'), MAX_FRAMES);
  files = Object.fromEntries(fs.readdirSync(fixtures).filter((f) => /^(deflated|frames)-/.test(f) && f.endsWith('.dcm')).map((f) => [f, fs.readFileSync(at(f))]));
}

const upload = (name) => ({ name, mimeType: 'application/dicom', buffer: files[name] });

/** Opens the files as the file chooser gives them and answers the summary once that load has ended. */
async function openFiles(page, chosen) {
  const ended = await page.evaluate(() => performance.getEntriesByName('clv-load-end').length);
  await page.setInputFiles('input[data-testid=file-input]', chosen);
  await page.waitForFunction((n) => performance.getEntriesByName('clv-load-end').length > n, ended, { timeout: 240_000 });
  return page.textContent('.status-message');
}

function goodSlice() {
  const px = new Int16Array(64 * 64).fill(400);
  return { name: 'good.dcm', mimeType: 'application/dicom', buffer: ctSlice({ studyUid: uid(), seriesUid: uid(), instanceNumber: 1, pixels: px, who: { name: 'GOOD^ONE', id: '42' } }) };
}

export const tests = [
  {
    name: 'a deflated data set inflating past the limit is refused with its reason, and the good file beside it is shown',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      const text = await openFiles(page, [upload('deflated-past-limit-own.dcm'), upload('deflated-past-limit-pydicom.dcm'), goodSlice()]);
      assert.equal(text, 'อ่านไม่ได้ 2 ไฟล์ · เปิดภาพไม่ได้: the deflated data set inflates to more than 512 MB');
      const tl = await page.locator('.cell[data-cell="0"] .corner.tl').textContent();
      assert.ok(tl.includes('GOOD ONE'), tl);
    },
  },
  {
    name: 'files past the frame limit are refused with the count, and one at the limit opens with every frame',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      const text = await openFiles(page, [upload('frames-8bit-past-limit.dcm'), upload('frames-1bit-past-limit.dcm')]);
      const parts = text.split(' · ');
      assert.deepEqual(parts.slice(0, 2), ['ไม่พบภาพ DICOM ใหม่', 'อ่านไม่ได้ 2 ไฟล์'], text);
      assert.deepEqual(
        parts.slice(2).sort(),
        [MAX_FRAMES + 1, 8 * MAX_FRAMES].map((n) => `เปิดภาพไม่ได้: the file declares ${n} frames; the viewer opens at most ${MAX_FRAMES} frames a file`).sort(),
        text,
      );
      await openFiles(page, [upload('frames-8bit-at-limit.dcm')]);
      await page.waitForFunction((n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, MAX_FRAMES, { timeout: 120_000 });
    },
  },
];
