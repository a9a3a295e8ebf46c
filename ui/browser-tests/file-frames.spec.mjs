// Frames shown from the file's own bytes: over native images written by DCMTK
// and by pydicom, a frame the decoders would give back unchanged is a view of
// the file as read and is shown value for value, field for field and pixel for
// pixel as a decode worker's copy of it is shown; every other layout keeps a
// decoded copy of its own; no path writes into the file kept for export.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { buildNativeFrameFixtures } from './native-frames-fixtures.mjs';

let cases = [];

export async function setup({ fixtures }) {
  cases = buildNativeFrameFixtures(path.join(fixtures, 'native-frames'));
}

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clv.initImaging());
}

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

/**
 * Registers each file, loads every frame as the viewer does and, beside it,
 * the same frame decoded by a worker straight from the image loader (the copy
 * the viewer showed before); answers per file what differs between the two,
 * whether the shown frames are views of the file, both drawings of the first
 * frame, and the exported file's digest.
 */
async function compareWithWorkerCopies(page, base, names) {
  return page.evaluate(
    async ({ base, names }) => {
      const clv = window.clv;
      const OPTIONS = { useRGBA: false };
      const FIELDS = ['rows', 'columns', 'color', 'invert', 'slope', 'intercept', 'minPixelValue', 'maxPixelValue', 'sizeInBytes', 'dataType'];
      const WINDOW = ['windowCenter', 'windowWidth'];
      const drawn = () => Array.from(clv.viewportPixels().data);
      const out = {};
      for (const name of names) {
        const data = await clv.fetchBytes(`${base}/${name}`);
        const r = await clv.registerDicomFile({ data }, () => true);
        const frames = [];
        for (const [k, id] of r.imageIds.entries()) {
          const shown = await clv.imageLoader.loadAndCacheImage(id, OPTIONS);
          const copy = await clv.wadouri.loadImageFromNaturalizedMetadata(id, OPTIONS).promise;
          const a = shown.getPixelData();
          const b = copy.getPixelData();
          const differ = [...FIELDS, ...(k === 0 ? WINDOW : [])].filter((f) => shown[f] !== copy[f]);
          if (JSON.stringify(shown.preScale ?? null) !== JSON.stringify(copy.preScale ?? null)) differ.push('preScale');
          if (a.constructor !== b.constructor) differ.push(`array ${a.constructor.name} against ${b.constructor.name}`);
          else if (a.length !== b.length || a.some((v, i) => v !== b[i])) differ.push('values');
          frames.push({ onFile: a.buffer === data, differ });
        }
        const first = r.imageIds[0];
        await clv.show([first]);
        const fromFile = drawn();
        const exported = await clv.sha256(clv.fileBytesForExport(first));
        clv.forgetImages(r.imageIds);
        const again = await clv.registerDicomFile({ data: await clv.fetchBytes(`${base}/${name}`) }, () => true);
        clv.cache.putImageLoadObject(again.imageIds[0], clv.wadouri.loadImageFromNaturalizedMetadata(again.imageIds[0], OPTIONS));
        await clv.show([again.imageIds[0]]);
        const fromCopy = drawn();
        const sameDrawing = fromFile.length === fromCopy.length && fromFile.every((v, i) => v === fromCopy[i]);
        out[name] = { frames, sameDrawing, exported };
        clv.forgetAllImages();
      }
      return out;
    },
    { base, names },
  );
}

export const tests = [
  {
    name: 'a native frame the decoders give back unchanged is shown from the file itself, exactly as the decoded copy was; other layouts keep a copy',
    async run({ page, harnessUrl, fixtureUrl, fixtures, errors }) {
      await open(page, harnessUrl);
      const names = cases.flatMap((c) => c.files.map((f) => f.name));
      const out = await compareWithWorkerCopies(page, `${fixtureUrl}/native-frames`, names);
      const problems = [];
      for (const c of cases) {
        for (const f of c.files) {
          const o = out[f.name];
          const label = `${c.what} (${f.by})`;
          const onFile = o.frames.map((x) => x.onFile);
          if (!onFile.every((v) => v === c.shared)) problems.push(`${label}: frames on the file's bytes ${JSON.stringify(onFile)}, expected ${c.shared}`);
          // Overlay planes are burnt into the viewer's image only: its values differ from the bare decode by design.
          if (!c.overlay) {
            for (const [k, x] of o.frames.entries()) if (x.differ.length) problems.push(`${label}, frame ${k + 1}: ${x.differ.join(', ')} differ from the decoded copy`);
            if (!o.sameDrawing) problems.push(`${label}: drawn differently from the decoded copy`);
          }
          if (o.exported !== sha(path.join(fixtures, 'native-frames', f.name))) problems.push(`${label}: the export is not the file as read`);
        }
      }
      assert.deepEqual(problems, []);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a write into the pixels of a frame shown from the file is refused at export',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (url) => {
        const data = await window.clv.fetchBytes(url);
        const r = await window.clv.registerDicomFile({ data }, () => true);
        const image = await window.clv.imageLoader.loadAndCacheImage(r.imageIds[0]);
        const before = await window.clv.sha256(window.clv.fileBytesForExport(r.imageIds[0]));
        image.getPixelData()[5] ^= 1;
        try {
          window.clv.fileBytesForExport(r.imageIds[0]);
          return { before, after: 'exported' };
        } catch (e) {
          return { before, after: e.message };
        }
      }, `${fixtureUrl}/native-frames/ct16s-dcmtk.dcm`);
      assert.match(out.before, /^[0-9a-f]{64}$/);
      assert.equal(out.after, 'ข้อมูลภาพในหน่วยความจำเปลี่ยนไปจากไฟล์ต้นฉบับ: ไม่ส่งออกไฟล์นี้ (ปิดแล้วเปิดการตรวจใหม่)');
    },
  },
];
