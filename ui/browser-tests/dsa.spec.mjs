// Subtracted frames through the page's "dsa" loader on a real multi-frame file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

const N = 64;
const texture = (x, y) => Math.round((Math.abs(Math.sin(x * 12.9898 + y * 78.233) * 43758.5453) % 1) * 300);

export async function setup({ fixtures }) {
  const px = new Int16Array(N * N * 3);
  for (let y = 0; y < N; y++)
    for (let x = 0; x < N; x++) {
      px[y * N + x] = texture(x, y); // mask
      px[N * N + y * N + x] = texture(x, y); // same as the mask
      px[2 * N * N + y * N + x] = texture(x - 2, y - 1) + (x >= 30 && x < 34 ? 500 : 0); // moved by (2, 1), with a vessel
    }
  fs.writeFileSync(path.join(fixtures, 'dsa-0.dcm'), ctSlice({ rows: N, columns: N, frames: 3, pixels: px, studyUid: uid(), seriesUid: uid(), modality: 'XA' }));
}

export const tests = [
  {
    name: 'a frame minus its shifted mask, the automatic shift, and a run whose DSA was switched off',
    async run({ page, harnessUrl, fixtureUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      const out = await page.evaluate(async (url) => {
        const c = window.clv;
        const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/dsa-0.dcm`) }, () => true);
        const frames = r.imageIds;
        const ids = c.dsa.dsaSeriesIds(frames, frames[0]);
        const widthBefore = c.metaData.get('voiLutModule', ids[1]).windowWidth[0];
        const same = await c.imageLoader.loadAndCacheImage(ids[1]);
        const samePx = same.getPixelData();
        const shift = await c.dsa.findDsaShift(frames[2]);
        c.dsa.updateDsa(frames, shift);
        const moved = await c.imageLoader.loadAndCacheImage(ids[2]);
        const m = moved.getPixelData();
        const row = 20;
        const vessel = m[row * 64 + 31];
        let rest = 0;
        for (let x = 2; x < 64; x++) if (x < 30 || x >= 34) rest = Math.max(rest, Math.abs(m[row * 64 + x]));
        const vp = c.viewports.enableViewport(document.getElementById('vp'), 'dsa-vp');
        await c.viewports.showStack(vp, ids);
        const shown = vp.getCurrentImageId();
        c.dsa.endDsa(frames);
        const off = await c.imageLoader.loadAndCacheImage(ids[2]).then(() => 'loaded', (e) => e.message ?? String(e));
        return {
          frames: frames.length,
          widthBefore,
          same: { all0: samePx.every((v) => v === 0), width: same.windowWidth, type: samePx.constructor.name, pi: same.photometricInterpretation },
          shift,
          firstColumns: [m[row * 64], m[row * 64 + 1]],
          vessel,
          rest,
          shown: shown.startsWith('dsa:'),
          off,
        };
      }, fixtureUrl);
      assert.equal(out.frames, 3);
      assert.equal(out.widthBefore, 400);
      assert.deepEqual(out.same, { all0: true, width: 1.6, type: 'Float32Array', pi: 'MONOCHROME2' });
      assert.deepEqual(out.shift, { dx: 2, dy: 1 });
      assert.deepEqual(out.firstColumns, [0, 0]);
      assert.equal(out.vessel, 500);
      assert.equal(out.rest, 0);
      assert.equal(out.shown, true);
      assert.equal(out.off, 'DSA is off for this run');
    },
  },
];
