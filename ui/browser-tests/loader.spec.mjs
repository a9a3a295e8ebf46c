import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, dcmtk, uid } from '../test/fixtures/dicom.mjs';

const study = uid();
const series = uid();
const files = {};

function put(name, bytes) {
  fs.writeFileSync(path.join(files.dir, name), bytes);
  files[name] = bytes;
}

export async function setup({ fixtures }) {
  files.dir = fixtures;
  // Five slices arriving out of order.
  for (const n of [3, 1, 5, 2, 4]) {
    put(`ct${n}.dcm`, ctSlice({ studyUid: study, seriesUid: series, instanceNumber: n, position: [0, 0, n * 1.5] }));
  }
  const plain = ctSlice({ rows: 64, columns: 64, studyUid: uid(), seriesUid: uid(), instanceNumber: 1 });
  put('plain.dcm', plain);
  put('jls.dcm', dcmtk('dcmcjpls', ['+el'], plain));
  put('jpeg70.dcm', dcmtk('dcmcjpeg', ['+e1'], plain));
  put('rle.dcm', dcmtk('dcmcrle', [], plain));
}

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clv.initImaging());
}

export const tests = [
  {
    name: 'an uncompressed CT series registers, groups in instance order and renders pixels',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const records = [];
        for (const n of [3, 1, 5, 2, 4]) {
          const data = await window.clv.fetchBytes(`${base}/ct${n}.dcm`);
          records.push(await window.clv.registerDicomFile({ data }, () => true));
        }
        const studies = window.clv.groupStudies(records, []);
        const ids = studies[0].series[0].imageIds;
        await window.clv.show(ids, 0);
        return { records, ids, stats: window.clv.canvasStats() };
      }, fixtureUrl);
      assert.equal(out.records.length, 5);
      assert.deepEqual(
        out.records.map((r) => r.instanceNumber),
        [3, 1, 5, 2, 4],
      );
      assert.deepEqual(out.ids, ['clv:1', 'clv:3', 'clv:0', 'clv:4', 'clv:2']);
      assert.equal(out.records[0].patientName, 'TEST PATIENT');
      assert.ok(out.stats.nonBlack > 1000, `drawn pixels: ${JSON.stringify(out.stats)}`);
      assert.ok(out.stats.distinct > 10, 'a gradient, not a flat fill');
    },
  },
  {
    name: 'JPEG-LS, JPEG lossless and RLE files decode in the workers and render',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      for (const name of ['plain.dcm', 'jls.dcm', 'jpeg70.dcm', 'rle.dcm']) {
        const stats = await page.evaluate(async (url) => {
          const data = await window.clv.fetchBytes(url);
          const r = await window.clv.registerDicomFile({ data }, () => true);
          if (!r || typeof r === 'string') return { failed: String(r) };
          await window.clv.show(r.imageIds);
          return window.clv.canvasStats();
        }, `${fixtureUrl}/${name}`);
        assert.ok(!stats.failed, `${name}: ${stats.failed}`);
        assert.ok(stats.nonBlack > 1000 && stats.distinct > 10, `${name}: ${JSON.stringify(stats)}`);
      }
    },
  },
];
