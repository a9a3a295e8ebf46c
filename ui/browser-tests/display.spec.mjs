// The imaging engine shows stored values exactly at the top of their range:
// CT above 2048 HU (beyond what a half-float texture holds) and 16-bit MR up to
// 65535, each step of one value visible through a one-value-wide window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { image } from './conformance-fixtures.mjs';

const STEPS = {
  'ct-3000.dcm': { values: [2999, 3000, 3001], signed: true, modality: 'CT' },
  'mr-65535.dcm': { values: [65533, 65534, 65535], signed: false, modality: 'MR' },
};

export async function setup({ fixtures }) {
  for (const [name, s] of Object.entries(STEPS)) {
    const px = s.signed ? new Int16Array(64 * 64) : new Uint16Array(64 * 64);
    for (let i = 0; i < px.length; i++) px[i] = s.values[Math.floor((i % 64) / 22)];
    fs.writeFileSync(
      path.join(fixtures, name),
      image({ rows: 64, columns: 64, signed: s.signed, modality: s.modality, pixels: new Uint8Array(px.buffer) }),
    );
  }
}

export const tests = [
  {
    name: 'CT above 2048 HU and MR up to 65535 display value for value',
    async run({ page, harnessUrl, fixtureUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      const out = await page.evaluate(
        async ({ base, steps }) => {
          const clv = window.clv;
          clv.initImaging();
          const res = {};
          for (const [name, s] of Object.entries(steps)) {
            const r = await clv.registerDicomFile({ data: await clv.fetchBytes(`${base}/${name}`) }, () => true);
            const vp = await clv.show(r.imageIds);
            const mid = s.values[1];
            vp.setProperties({ voiRange: { lower: mid - 0.5, upper: mid + 0.5 } });
            vp.render();
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            const canvas = document.querySelector('#vp canvas');
            const probe = document.createElement('canvas');
            probe.width = canvas.width;
            probe.height = canvas.height;
            const ctx = probe.getContext('2d');
            ctx.drawImage(canvas, 0, 0);
            const row = ctx.getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
            res[name] = [1 / 6, 1 / 2, 5 / 6].map((f) => row[Math.floor(canvas.width * f) * 4]);
          }
          return res;
        },
        { base: fixtureUrl, steps: STEPS },
      );
      // Below the window black, inside it mid-grey, above it white.
      for (const name of Object.keys(STEPS)) {
        const [lo, mid, hi] = out[name];
        assert.ok(lo === 0 && hi === 255 && mid > 100 && mid < 156, `${name}: ${JSON.stringify(out[name])}`);
      }
    },
  },
];
