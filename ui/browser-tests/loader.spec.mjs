import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { ctSlice, dcmtk, part10, patient, uid, SECONDARY_CAPTURE } from '../test/fixtures/dicom.mjs';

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
  put('multi.dcm', ctSlice({ rows: 16, columns: 16, frames: 3 }));
  const px = new Uint16Array(64 * 64).fill(1000);
  for (let i = 0; i < 64 * 64; i += 7) px[i] = 0xf000 | 1000;
  put('stray.dcm', ctSlice({ signed: false, bitsStored: 12, pixels: px }));
  // An overlay square over the image's top-left quarter.
  const bits = new Uint8Array((64 * 64) / 8);
  for (let r = 0; r < 32; r++) for (let c = 0; c < 32; c++) bits[(r * 64 + c) >> 3] |= 1 << ((r * 64 + c) & 7);
  put(
    'overlay.dcm',
    ctSlice({
      pixels: (() => {
        const p = new Int16Array(64 * 64).fill(100);
        p[64 * 64 - 1] = 800;
        return p;
      })(),
      extra: [
        [0x60000010, 'US', 64],
        [0x60000011, 'US', 64],
        [0x60000100, 'US', 1],
        [0x60003000, 'OW', bits],
      ],
    }),
  );
  const thai = Buffer.from([0xca, 0xc1, 0xaa, 0xd2, 0xc2]).toString('latin1');
  put('thai-none.dcm', ctSlice({ who: { name: thai } }));
  put('thai-latin1.dcm', ctSlice({ who: { name: thai }, charset: 'ISO_IR 100' }));
  put('voi.dcm', ctSlice({ extra: [[0x00281056, 'CS', 'sigmoid ']] }));
  put('sampled.dcm', ctSlice({ extra: [[0x00281056, 'CS', 'SAMPLED']] }));
  const twin = uid();
  const good = ctSlice({ sopInstance: twin });
  put('twin-cut.dcm', good.subarray(0, good.length - 4000));
  put('twin.dcm', good);
  put('bare.dcm', ctSlice({ sopInstance: '' }));
  put('norows.dcm', part10({ sopClass: SECONDARY_CAPTURE, sopInstance: uid(), elements: [...patient()] }));
  put('unknown-ts.dcm', ctSlice({ transferSyntax: '1.2.3.4.5.6' }));
  const pdf = path.join(fixtures, 'report.pdf');
  fs.writeFileSync(pdf, '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n');
  execFileSync('pdf2dcm', ['-q', '+t', 'Report', '-k', 'PatientName=DOE^JANE', '-k', 'PatientID=77', pdf, path.join(fixtures, 'report.dcm')]);
}

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clv.initImaging());
}

async function register(page, url) {
  return page.evaluate(async (u) => {
    const data = await window.clv.fetchBytes(u);
    const r = await window.clv.registerDicomFile({ data }, () => true);
    return r && typeof r === 'object' && r.kind === 'report' ? { ...r, pdf: r.pdf.length } : r;
  }, url);
}

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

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
      const { sopUID, ...rest } = out.records[0];
      assert.match(sopUID, /^2\.25\./);
      assert.deepEqual(rest, {
        imageIds: ['clv:0'],
        instanceNumber: 3,
        studyUID: study,
        studyDate: '20240105',
        studyTime: '101500',
        studyDescription: '',
        seriesUID: series,
        seriesNumber: 1,
        seriesDescription: 'AXIAL',
        sliceThickness: 1.5,
        modality: 'CT',
        patientName: 'TEST PATIENT',
        patientId: '0001234',
        patientSex: 'M',
        patientAge: '',
        patientBirthDate: '19700101',
      });
      assert.deepEqual(Object.keys(out.records[0]), ['sopUID', ...Object.keys(rest)]);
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
  {
    name: 'a multi-frame file gives one id per frame and each frame renders',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const r = await register(page, `${fixtureUrl}/multi.dcm`);
      assert.deepEqual(r.imageIds, ['clv:0?frame=1', 'clv:0?frame=2', 'clv:0?frame=3']);
      const stats = await page.evaluate(async (ids) => {
        await window.clv.show(ids, 2);
        return window.clv.canvasStats();
      }, r.imageIds);
      assert.ok(stats.nonBlack > 1000, JSON.stringify(stats));
    },
  },
  {
    name: 'stray bits above Bits Stored are masked for display while the export keeps the file as it was',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const results = {};
        for (const name of ['stray.dcm', 'plain.dcm', 'jls.dcm']) {
          const data = await window.clv.fetchBytes(`${base}/${name}`);
          const r = await window.clv.registerDicomFile({ data }, () => true);
          const image = await window.clv.imageLoader.loadAndCacheImage(r.imageIds[0]);
          results[name] = {
            max: image ? image.maxPixelValue : null,
            sha: await window.clv.sha256(window.clv.fileBytesForExport(r.imageIds[0])),
            kept: window.clv.hasFileBytes(r.imageIds[0]),
          };
        }
        return results;
      }, fixtureUrl);
      assert.ok(out['stray.dcm'].max <= 4095, `masked maximum ${out['stray.dcm'].max}`);
      for (const name of ['stray.dcm', 'plain.dcm', 'jls.dcm']) {
        assert.equal(out[name].sha, sha(files[name]), `${name} exports byte for byte`);
        assert.ok(out[name].kept);
      }
    },
  },
  {
    name: 'the displayed pixels of a masked file hold no bits above Bits Stored',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const max = await page.evaluate(async (url) => {
        const data = await window.clv.fetchBytes(url);
        const r = await window.clv.registerDicomFile({ data }, () => true);
        const vp = await window.clv.show(r.imageIds);
        const px = vp.getImageData().imageData.getPointData().getScalars().getData();
        let m = 0;
        for (let i = 0; i < px.length; i++) m = Math.max(m, px[i]);
        return m;
      }, `${fixtureUrl}/stray.dcm`);
      assert.ok(max <= 4095 - 1024 + 1, `largest displayed value ${max}`);
    },
  },
  {
    name: 'an export after the pixels changed in memory fails with the message and gives nothing',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const msg = await page.evaluate(async (url) => {
        const data = await window.clv.fetchBytes(url);
        const r = await window.clv.registerDicomFile({ data }, () => true);
        const natural = window.clv.metaData.get('naturalized', r.imageIds[0]);
        const frames = natural.PixelData.flat(2);
        const view = frames[0] instanceof ArrayBuffer ? new Uint8Array(frames[0]) : frames[0];
        view[10] ^= 0xff;
        try {
          window.clv.fileBytesForExport(r.imageIds[0]);
          return 'exported';
        } catch (e) {
          return e.message;
        }
      }, `${fixtureUrl}/plain.dcm`);
      assert.equal(msg, 'ข้อมูลภาพในหน่วยความจำเปลี่ยนไปจากไฟล์ต้นฉบับ: ไม่ส่งออกไฟล์นี้ (ปิดแล้วเปิดการตรวจใหม่)');
    },
  },
  {
    name: 'a guard sum taken while the page is idle exports the file byte for byte and still catches a later change',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const res = {};
        for (const name of ['plain.dcm', 'multi.dcm']) {
          const data = await window.clv.fetchBytes(`${base}/${name}`);
          const r = await window.clv.registerDicomFile({ data }, () => true);
          // Long enough for registration to count as idle and the waiting sums to be taken.
          await new Promise((done) => setTimeout(done, 600));
          // Taken by the idle timer, not by the record asked for below.
          const waiting = window.clv.guardSumsWaiting();
          const before = await window.clv.sha256(window.clv.fileBytesForExport(r.imageIds[0]));
          const frames = window.clv.metaData.get('naturalized', r.imageIds[0]).PixelData.flat(2);
          frames.at(-1)[3] ^= 0x10;
          let after;
          try {
            window.clv.fileBytesForExport(r.imageIds[0]);
            after = 'exported';
          } catch (e) {
            after = e.message;
          }
          res[name] = { waiting, before, after };
        }
        return res;
      }, fixtureUrl);
      for (const name of ['plain.dcm', 'multi.dcm']) {
        assert.equal(out[name].waiting, 0, `${name}: no guard sum still waits once the page is idle`);
        assert.equal(out[name].before, sha(files[name]), `${name} exports byte for byte`);
        assert.equal(out[name].after, 'ข้อมูลภาพในหน่วยความจำเปลี่ยนไปจากไฟล์ต้นฉบับ: ไม่ส่งออกไฟล์นี้ (ปิดแล้วเปิดการตรวจใหม่)');
      }
    },
  },
  {
    name: 'native pixel data is registered and shown without a copy: the frames and the shown pixels are views of the file as read',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const res = {};
        for (const name of ['plain.dcm', 'multi.dcm']) {
          const data = await window.clv.fetchBytes(`${base}/${name}`);
          const r = await window.clv.registerDicomFile({ data }, () => true);
          const frames = window.clv.metaData.get('naturalized', r.imageIds[0]).PixelData.flat(2);
          const image = await window.clv.imageLoader.loadAndCacheImage(r.imageIds.at(-1));
          // The shown pixels are the file's own bytes of that frame (a decode would give
          // them back unchanged): the file stays whole and the cached pixels are the stored values.
          const last = frames.at(-1);
          const stored = new Int16Array(last.buffer.slice(last.byteOffset, last.byteOffset + last.byteLength));
          const shown = image.getPixelData();
          res[name] = {
            frames: frames.length,
            onFile: frames.every((f) => f.buffer === data),
            decoded:
              shown.buffer === data &&
              shown.byteOffset === last.byteOffset &&
              shown.length === stored.length &&
              stored.every((v, i) => shown[i] === v),
            sha: await window.clv.sha256(window.clv.fileBytesForExport(r.imageIds[0])),
            rows: image.rows,
          };
        }
        return res;
      }, fixtureUrl);
      assert.deepEqual(
        Object.fromEntries(Object.entries(out).map(([k, v]) => [k, [v.frames, v.onFile, v.decoded, v.rows]])),
        { 'plain.dcm': [1, true, true, 64], 'multi.dcm': [3, true, true, 16] },
      );
      for (const name of ['plain.dcm', 'multi.dcm']) assert.equal(out[name].sha, sha(files[name]), `${name} exports byte for byte`);
    },
  },
  {
    name: 'a long registration loop lets timers, input and frames run between files',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const ticks = await page.evaluate(async (url) => {
        const data = await window.clv.fetchBytes(url);
        let ticks = 0;
        let frames = 0;
        let registering = true;
        const timer = setInterval(() => ticks++, 0);
        const frame = () => {
          frames++;
          if (registering) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const started = performance.now();
        let files = 0;
        for (; files < 30; files++) await window.clv.registerDicomFile({ data: data.slice(0) }, () => true);
        registering = false;
        clearInterval(timer);
        return { ticks, frames, files, ms: performance.now() - started };
      }, `${fixtureUrl}/plain.dcm`);
      // A turn every 30 ms of registration; a busy machine may stretch it, never to none.
      assert.ok(ticks.ticks >= ticks.ms / 100, `timer ran ${JSON.stringify(ticks)}`);
      assert.ok(ticks.frames >= ticks.ms / 200, `frames ran ${JSON.stringify(ticks)}`);
    },
  },
  {
    name: 'warming the engine draws its image and leaves nothing registered, and tool hooks given afterwards still run',
    async run({ page, harnessUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      const out = await page.evaluate(async () => {
        await window.clv.warmImaging();
        let registered = 0;
        window.clv.setImagingHooks({ registerTools: () => registered++ });
        return {
          registered,
          cached: window.clv.cache.getCacheSize(),
          natural: !!window.clv.metaData.get('naturalized', 'clv:warm'),
          leftovers: document.querySelectorAll('div[aria-hidden="true"]').length,
          drawn: performance.getEntriesByName('clv-warm-drawn').length,
          // Each sample frame decodes in every worker (three codecs).
          codecs: (await window.clv.warmCodecs(window.clv.decodeWorkerCount())) / window.clv.decodeWorkerCount(),
        };
      });
      assert.deepEqual(out, { registered: 1, cached: 0, natural: false, leftovers: 0, drawn: 1, codecs: 3 });
    },
  },
  {
    name: 'once every image is forgotten the idle decode workers are replaced by as many new ones, which decode',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (urls) => {
        const registry = () => window.clv.cornerstone.getWebWorkerManager().workerRegistry.dicomImageLoader;
        const decodeAll = async () => {
          const ids = [];
          for (const u of urls) ids.push(...(await window.clv.registerDicomFile({ data: await window.clv.fetchBytes(u) }, () => true)).imageIds);
          await Promise.all(ids.map((id) => window.clv.imageLoader.loadAndCacheImage(id)));
          return ids.length;
        };
        const count = window.clv.decodeWorkerCount();
        await decodeAll();
        const before = [...registry().nativeWorkers];
        window.clv.forgetAllImages();
        const end = performance.now() + 20000;
        while (registry().nativeWorkers[0] === before[0] && performance.now() < end) await new Promise((r) => setTimeout(r, 100));
        const after = registry().nativeWorkers;
        const decoded = await decodeAll();
        return {
          count,
          fresh: after.length === count && after.every((w) => w && !before.includes(w)),
          decoded,
          cached: window.clv.cache.getCacheSize() > 0,
          working: registry().nativeWorkers.filter(Boolean).length,
        };
      }, ['plain.dcm', 'jls.dcm', 'jpeg70.dcm', 'rle.dcm'].map((n) => `${fixtureUrl}/${n}`));
      assert.deepEqual(out, { count: out.count, fresh: true, decoded: 4, cached: true, working: out.count });
    },
  },
  {
    name: 'forgetting clv:1 leaves clv:10 and its metadata alone',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (url) => {
        const data = await window.clv.fetchBytes(url);
        const ids = [];
        for (let i = 0; i < 11; i++) ids.push((await window.clv.registerDicomFile({ data: data.slice(0) }, () => true)).imageIds[0]);
        window.clv.forgetImages(['clv:1']);
        const has = (id) => ({
          bytes: window.clv.hasFileBytes(id),
          natural: !!window.clv.metaData.get('naturalized', id),
        });
        return { ids, one: has('clv:1'), ten: has('clv:10') };
      }, `${fixtureUrl}/plain.dcm`);
      assert.equal(out.ids[10], 'clv:10');
      assert.deepEqual(out.one, { bytes: false, natural: false });
      assert.deepEqual(out.ten, { bytes: true, natural: true });
    },
  },
  {
    name: 'a truncated first copy does not block the good copy; a real second copy is a duplicate',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const seen = new Set();
        const isNew = (u) => (seen.has(u) ? false : (seen.add(u), true));
        const reg = async (name) => {
          const data = await window.clv.fetchBytes(`${base}/${name}`);
          const r = await window.clv.registerDicomFile({ data }, isNew, (u) => seen.has(u)).catch((e) => `refused: ${e.message}`);
          return r && typeof r === 'object' ? 'record' : String(r);
        };
        return [await reg('twin-cut.dcm'), await reg('twin.dcm'), await reg('twin.dcm')];
      }, fixtureUrl);
      // A cut file is refused as damaged (counted as unreadable by the load), never as not an image.
      assert.deepEqual(out, ['refused: ไฟล์ DICOM ไม่ครบหรือเสียหาย', 'record', 'duplicate']);
    },
  },
  {
    name: 'bad files give nothing and the rest of a load goes on',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const results = [];
        for (const name of ['norows.dcm', 'unknown-ts.dcm', 'twin-cut.dcm', 'plain.dcm']) {
          const data = await window.clv.fetchBytes(`${base}/${name}`);
          const r = await window.clv.registerDicomFile({ data }, () => true).catch(() => 'damaged');
          results.push(r && typeof r === 'object' ? 'record' : String(r));
        }
        const notDicom = await window.clv.registerDicomFile({ data: new TextEncoder().encode('hello').buffer }, () => true);
        results.push(String(notDicom));
        return results;
      }, fixtureUrl);
      assert.deepEqual(out, ['null', 'null', 'damaged', 'record', 'null']);
    },
  },
  {
    name: 'a Thai name without a character set reads as Thai; the same bytes under ISO_IR 100 as latin1',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const a = await register(page, `${fixtureUrl}/thai-none.dcm`);
      const b = await register(page, `${fixtureUrl}/thai-latin1.dcm`);
      assert.equal(a.patientName, 'สมชาย');
      assert.equal(b.patientName, Buffer.from([0xca, 0xc1, 0xaa, 0xd2, 0xc2]).toString('latin1'));
    },
  },
  {
    name: 'the VOI LUT function is read in any case and an unknown one selects none',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const fns = await page.evaluate(async (base) => {
        const out = [];
        for (const name of ['voi.dcm', 'sampled.dcm']) {
          const data = await window.clv.fetchBytes(`${base}/${name}`);
          const r = await window.clv.registerDicomFile({ data }, () => true);
          const image = await window.clv.imageLoader.loadAndCacheImage(r.imageIds[0]);
          out.push(image.voiLUTFunction ?? null);
        }
        return out;
      }, fixtureUrl);
      assert.deepEqual(fns, ['SIGMOID', null]);
    },
  },
  {
    name: 'an overlay plane is burnt into the shown image and hidden again by the switch',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (url) => {
        const data = await window.clv.fetchBytes(url);
        const r = await window.clv.registerDicomFile({ data }, () => true);
        const vp = await window.clv.show(r.imageIds);
        const scalars = () => vp.getImageData().imageData.getPointData().getScalars().getData();
        const corner = () => [scalars()[0], scalars()[63 * 64]];
        const shown = corner();
        window.clv.setOverlaysShown(false);
        window.clv.refreshOverlayView(vp);
        const hidden = corner();
        window.clv.setOverlaysShown(true);
        window.clv.refreshOverlayView(vp);
        return { shown, hidden, again: corner() };
      }, `${fixtureUrl}/overlay.dcm`);
      assert.ok(out.shown[0] !== out.shown[1], `overlay pixel differs: ${JSON.stringify(out)}`);
      assert.equal(out.hidden[0], out.hidden[1]);
      assert.deepEqual(out.again, out.shown);
    },
  },
  {
    name: 'an encapsulated PDF made by pdf2dcm registers as a report record',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const r = await register(page, `${fixtureUrl}/report.dcm`);
      const again = await page.evaluate(async (url) => {
        const seen = new Set();
        const isNew = (u) => (seen.has(u) ? false : (seen.add(u), true));
        const data = await window.clv.fetchBytes(url);
        const first = await window.clv.registerDicomFile({ data }, isNew);
        const second = await window.clv.registerDicomFile({ data }, isNew);
        return [first.kind, second];
      }, `${fixtureUrl}/report.dcm`);
      assert.deepEqual(again, ['report', 'duplicate']);
      assert.equal(r.kind, 'report');
      assert.equal(r.format, 'pdf');
      assert.equal(r.title, 'Report');
      assert.equal(r.patientName, 'DOE JANE');
      assert.ok(r.pdf > 100);
    },
  },
  {
    name: 'the PACS queue registers bytes under its own pacs: ids and they render; forgetAllImages clears them',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (base) => {
        const data = await window.clv.fetchBytes(`${base}/jls.dcm`);
        const r = await window.clv.registerImageBytes('pacs:7', data);
        const none = await window.clv.registerImageBytes('pacs:8', await window.clv.fetchBytes(`${base}/norows.dcm`));
        await window.clv.show(r.imageIds);
        const stats = window.clv.canvasStats();
        window.clv.forgetAllImages();
        return { ids: r.imageIds, none, stats, kept: window.clv.hasFileBytes('pacs:7'), natural: !!window.clv.metaData.get('naturalized', 'pacs:7') };
      }, fixtureUrl);
      assert.deepEqual(out.ids, ['pacs:7']);
      assert.equal(out.none, null);
      assert.ok(out.stats.nonBlack > 1000, JSON.stringify(out.stats));
      assert.equal(out.kept, false);
      assert.equal(out.natural, false);
    },
  },
  {
    name: 'files without UIDs or numbers get keys of their own and never count as duplicates',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(async (url) => {
        const isNew = () => false;
        const a = await window.clv.registerDicomFile({ data: await window.clv.fetchBytes(url) }, isNew);
        const b = await window.clv.registerDicomFile({ data: await window.clv.fetchBytes(url) }, isNew);
        return [a, b];
      }, `${fixtureUrl}/bare.dcm`);
      for (const [i, r] of out.entries()) {
        const id = `clv:${i}`;
        assert.equal(r.sopUID, id);
        assert.equal(r.studyUID, `study-${id}`);
        assert.equal(r.seriesUID, `series-${id}`);
        assert.equal(r.instanceNumber, Number.MAX_SAFE_INTEGER);
      }
    },
  },
  {
    name: 'after set-up every WebGL context is made without antialiasing; 2D contexts are untouched',
    async run({ page, harnessUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(() => {
        const gl = document.createElement('canvas').getContext('webgl2', { antialias: true });
        const off = new OffscreenCanvas(4, 4).getContext('webgl', { antialias: true });
        const ctx = document.createElement('canvas').getContext('2d', { alpha: false });
        return [gl.getContextAttributes().antialias, off.getContextAttributes().antialias, ctx.getContextAttributes().alpha];
      });
      assert.deepEqual(out, [false, false, false]);
    },
  },
];
