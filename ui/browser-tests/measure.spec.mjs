// The measuring tools, the measurement store and calibration on real
// cornerstone3D viewports in the harness page (256 × 256 px).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, part10, patient, uid } from '../test/fixtures/dicom.mjs';

const DX_PRESENTATION = '1.2.840.10008.5.1.4.1.1.1.1';
const study = uid();
const sops = {};

function put(dir, name, bytes, sop) {
  fs.writeFileSync(path.join(dir, name), bytes);
  sops[name] = sop;
}

export async function setup({ fixtures }) {
  // 64 × 64 px of 0.7 mm: the image fills the 256 px element at 4 px per pixel.
  for (const name of ['draw.dcm', 'reload.dcm', 'shared.dcm', 'quiet.dcm', 'texts.dcm']) {
    const sop = uid();
    put(fixtures, name, ctSlice({ studyUid: study, seriesUid: uid(), sopInstance: sop, instanceNumber: 1 }), sop);
  }
  const frames = uid();
  put(fixtures, 'frames.dcm', ctSlice({ studyUid: study, seriesUid: uid(), sopInstance: frames, frames: 4 }), frames);
  const other = uid();
  put(fixtures, 'other-series.dcm', ctSlice({ rows: 32, columns: 32, studyUid: study, seriesUid: uid(), sopInstance: other }), other);
  const dx = uid();
  put(
    fixtures,
    'dx.dcm',
    part10({
      sopClass: DX_PRESENTATION,
      sopInstance: dx,
      elements: [
        ...patient(),
        [0x00080060, 'CS', 'DX'],
        [0x00181164, 'DS', ['0.160', '0.160']],
        [0x00181114, 'DS', '1.15'],
        [0x0020000d, 'UI', study],
        [0x0020000e, 'UI', uid()],
        [0x00280002, 'US', 1],
        [0x00280004, 'CS', 'MONOCHROME2'],
        [0x00280010, 'US', 16],
        [0x00280011, 'US', 16],
        [0x00280030, 'DS', ['0.139', '0.139']],
        [0x00280100, 'US', 16],
        [0x00280101, 'US', 12],
        [0x00280102, 'US', 11],
        [0x00280103, 'US', 0],
        [0x7fe00010, 'OW', new Uint8Array(16 * 16 * 2).fill(7)],
      ],
    }),
    dx,
  );
}

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
}

/** Registers a fixture and shows it; answers its image ids. */
async function show(page, url) {
  return page.evaluate(async (u) => {
    const data = await window.clv.fetchBytes(u);
    const r = await window.clv.registerDicomFile({ data }, () => true);
    await window.clvMeasure.view(r.imageIds);
    return r.imageIds;
  }, url);
}

async function drag(page, tool, from, to) {
  // A page in the background gets its pointer moves only with its frames.
  await page.bringToFront();
  await page.evaluate((t) => window.clvMeasure.useTool(t), tool);
  const box = await page.locator('#vp').boundingBox();
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 8 });
  await page.mouse.up();
  await page.evaluate(() => window.clvMeasure.settle());
}

const waitCount = (page, n) => page.waitForFunction((n) => window.clvMeasure.ops.countMeasurements() === n, n);
/** The stored annotations of a file as this page's storage holds them, once it holds `n`. */
async function storedOnce(page, key, n) {
  await page.waitForFunction(([k, n]) => (JSON.parse(localStorage.getItem(k))?.frames['1'].annotations.length ?? 0) === n, [key, n]);
  return page.evaluate((k) => JSON.parse(localStorage.getItem(k)).frames['1'].annotations, key);
}

async function textsMatching(page, re, count = 1) {
  try {
    await page.waitForFunction(
      ([source, n]) => window.clvMeasure.texts().filter((t) => new RegExp(source).test(t)).length >= n,
      [re.source, count],
      { timeout: 15000 },
    );
  } catch {
    const seen = await page.evaluate(() => window.clvMeasure.texts());
    throw new Error(`no ${count} texts like ${re} among ${JSON.stringify(seen)}`);
  }
  return page.evaluate((source) => window.clvMeasure.texts().filter((t) => new RegExp(source).test(t)), re.source);
}

const mm = (t) => Number(/^([\d.]+) mm( User)?$/.exec(t)?.[1]);

export const tests = [
  {
    name: 'a Length drawn with the mouse shows its size in mm; calibration changes it, and not on another series',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const [other] = await show(page, `${fixtureUrl}/other-series.dcm`);
      const [id] = await show(page, `${fixtureUrl}/draw.dcm`);
      // 200 canvas px at 4 px per pixel: 50 px of 0.7 mm.
      await drag(page, 'Length', [28, 128], [228, 128]);
      const [before] = await textsMatching(page, /^[\d.]+ mm$/);
      assert.ok(Math.abs(mm(before) - 35) < 0.3, before);

      const out = await page.evaluate(
        ({ id, other }) => {
          const { calibration, current, naturalOf, store } = window.clvMeasure;
          const source = calibration.calibrationSource(current());
          calibration.calibrate(current(), source.length, 70);
          store.flushSaves();
          return {
            source: { ok: source.ok, unit: source.unit },
            own: calibration.calibratedSpacing(id),
            other: calibration.calibratedSpacing(other),
            trust: calibration.sizeTrust(id, naturalOf(id), 'CT'),
            otherTrust: calibration.sizeTrust(other, naturalOf(other), 'CT'),
            record: JSON.parse(localStorage.getItem(`clv.measure:${naturalOf(id).SOPInstanceUID}`)),
            user: calibration.hasUserCalibration(id),
          };
        },
        { id, other },
      );
      // cornerstone3D names a user calibration after the unit.
      const [after] = await textsMatching(page, /^(6[89]|7[01])\.\d mm User$/);
      assert.ok(Math.abs(mm(after) - 70) < 0.2, after);
      assert.deepEqual(out.source, { ok: true, unit: 'mm' });
      assert.equal(out.own.type, 'User');
      assert.ok(Math.abs(out.own.rowPixelSpacing - 1.4) < 0.02, JSON.stringify(out.own));
      assert.equal(out.user, true);
      assert.match(out.trust.text, /^1\.4\d* mm\/px · เทียบขนาดแล้ว$/);
      assert.equal(out.trust.level, 'good');
      // The second series of the same study keeps its own spacing.
      assert.deepEqual({ type: out.other.type, row: out.other.rowPixelSpacing }, { type: '', row: 0.7 });
      assert.deepEqual(out.otherTrust, { level: 'good', text: '0.7 mm/px' });
      assert.equal(out.record.frames['1'].annotations.length, 1);
      assert.deepEqual(out.record.frames['1'].calibration.size, [64, 64]);

      const removed = await page.evaluate((id) => {
        const { calibration, current } = window.clvMeasure;
        calibration.removeCalibration(current());
        return calibration.calibratedSpacing(id);
      }, id);
      assert.deepEqual({ type: removed.type, row: removed.rowPixelSpacing }, { type: '', row: 0.7 });
      await textsMatching(page, /^3[45]\.\d mm$/);
    },
  },
  {
    name: 'a measurement survives a reload, with its moved-free text and order',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      await show(page, `${fixtureUrl}/reload.dcm`);
      await drag(page, 'Length', [40, 60], [200, 60]);
      await drag(page, 'Length', [40, 200], [120, 200]);
      await textsMatching(page, /mm$/, 2);
      await page.evaluate(() => window.clvMeasure.store.flushSaves());
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await show(page, `${fixtureUrl}/reload.dcm`);
      const texts = await textsMatching(page, /mm$/, 2);
      const lengths = texts.map(mm).sort((a, b) => a - b);
      assert.ok(Math.abs(lengths[0] - 14) < 0.3 && Math.abs(lengths[1] - 28) < 0.3, texts.join(', '));
      const counts = await page.evaluate(() => ({ restored: window.clvMeasure.store.restoredCount(), n: window.clvMeasure.ops.countMeasurements() }));
      assert.deepEqual(counts, { restored: 2, n: 2 });
      // Deleting with nothing selected takes the newest; the last one takes the record with it.
      const del = await page.evaluate((sop) => {
        const { ops, store, current } = window.clvMeasure;
        ops.clearSelection();
        const first = ops.deleteViewportMeasurement(current());
        const second = ops.deleteViewportMeasurement(current());
        store.flushSaves();
        return { first, second, stored: localStorage.getItem(`clv.measure:${sop}`) };
      }, sops['reload.dcm']);
      assert.deepEqual(del, { first: { removed: 1, left: 1 }, second: { removed: 1, left: 0 }, stored: null });
    },
  },
  {
    name: 'two pages of one set edit measurements of one file and both survive',
    async run({ page, context, harnessUrl, fixtureUrl }) {
      const other = await context.newPage();
      try {
        await open(page, harnessUrl);
        await open(other, harnessUrl);
        await show(page, `${fixtureUrl}/shared.dcm`);
        await show(other, `${fixtureUrl}/shared.dcm`);
        const key = `clv.measure:${sops['shared.dcm']}`;
        // Both draw before either hears of the other's write; the second write
        // starts once the first has reached its page's storage.
        await drag(page, 'Length', [40, 60], [200, 60]);
        await drag(other, 'Length', [40, 200], [120, 200]);
        await page.evaluate(() => window.clvMeasure.store.flushSaves());
        await storedOnce(other, key, 1);
        await other.evaluate(() => window.clvMeasure.store.flushSaves());
        await storedOnce(page, key, 2);

        // With the link on, a write in one page reloads the file in the other.
        await page.evaluate(() => window.clvMeasure.installMeasurementLink());
        await other.evaluate(() => window.clvMeasure.installMeasurementLink());
        await page.evaluate((sop) => window.clvMeasure.takeMeasuredNotice(sop), sops['shared.dcm']);
        await waitCount(page, 2);
        await drag(other, 'Length', [40, 130], [230, 130]);
        await other.evaluate(() => window.clvMeasure.store.flushSaves());
        await waitCount(page, 3);
        await page.bringToFront();
        await textsMatching(page, /mm$/, 3);
        // A deletion in one page is not undone by the other's next write.
        const ids = (list) => list.map((a) => a.id).sort();
        const before = ids(await storedOnce(page, key, 3));
        await other.evaluate(() => {
          window.clvMeasure.ops.deleteViewportMeasurement(window.clvMeasure.current());
          window.clvMeasure.store.flushSaves();
        });
        await waitCount(page, 2);
        const kept = ids(await storedOnce(page, key, 2));
        const [deleted] = before.filter((id) => !kept.includes(id));
        await drag(page, 'Length', [60, 20], [100, 20]);
        await page.evaluate(() => window.clvMeasure.store.flushSaves());
        const final = ids(await storedOnce(other, key, 3));
        assert.ok(deleted && !final.includes(deleted), `${deleted} came back: ${final}`);
        assert.deepEqual(final.filter((id) => kept.includes(id)), kept);
        await waitCount(other, 3);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'a page that reloads another page’s measurements writes nothing back, and takes a change that comes without its notice',
    async run({ page, context, harnessUrl, fixtureUrl }) {
      const other = await context.newPage();
      try {
        await open(page, harnessUrl);
        await open(other, harnessUrl);
        await show(page, `${fixtureUrl}/quiet.dcm`);
        await show(other, `${fixtureUrl}/quiet.dcm`);
        const key = `clv.measure:${sops['quiet.dcm']}`;
        await page.evaluate(() => {
          window.clvMeasure.installMeasurementLink();
          window.__writes = [];
          const set = Storage.prototype.setItem;
          Storage.prototype.setItem = function (k, v) {
            if (k.startsWith('clv.measure:')) window.__writes.push(k);
            return set.call(this, k, v);
          };
        });
        // The other page sends no notice: only the change itself reaches this page.
        await drag(other, 'Length', [40, 60], [200, 60]);
        await other.evaluate(() => window.clvMeasure.store.flushSaves());
        await waitCount(page, 1);
        await page.bringToFront();
        // The restored line's statistics are computed and drawn; none of it is this page's edit.
        await page.evaluate(() => window.clvMeasure.settle());
        await textsMatching(page, /mm$/, 1);
        await page.evaluate(() => window.clvMeasure.store.flushSaves());
        assert.deepEqual(await page.evaluate(() => window.__writes), []);
        // A notice that finds the record as this page last read it changes nothing on the screen.
        const uids = () => page.evaluate(() => window.clvMeasure.annotations().map((a) => a.uid));
        const shown = await uids();
        await page.evaluate((sop) => window.clvMeasure.takeMeasuredNotice(sop), sops['quiet.dcm']);
        assert.deepEqual(await uids(), shown);
        // The other page deletes it: it stays deleted here, and stored nowhere.
        await other.evaluate(() => {
          window.clvMeasure.ops.deleteViewportMeasurement(window.clvMeasure.current());
          window.clvMeasure.store.flushSaves();
        });
        await waitCount(page, 0);
        await page.evaluate(() => window.clvMeasure.store.flushSaves());
        assert.deepEqual(await page.evaluate(() => window.__writes), []);
        assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), null);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'calibrating a 4-frame file writes its record and tells the other windows once per action',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const ids = await show(page, `${fixtureUrl}/frames.dcm`);
      assert.equal(ids.length, 4);
      const key = `clv.measure:${sops['frames.dcm']}`;
      const out = await page.evaluate((key) => {
        const { calibration, current, installMeasurementLink } = window.clvMeasure;
        installMeasurementLink();
        const counts = { writes: 0, measured: 0 };
        for (const name of ['setItem', 'removeItem']) {
          const real = Storage.prototype[name];
          Storage.prototype[name] = function (k, ...rest) {
            if (k === key) counts.writes++;
            return real.call(this, k, ...rest);
          };
        }
        const post = BroadcastChannel.prototype.postMessage;
        BroadcastChannel.prototype.postMessage = function (env) {
          if (env?.message?.type === 'measured') counts.measured++;
          return post.call(this, env);
        };
        const step = (action) => {
          counts.writes = 0;
          counts.measured = 0;
          action();
          return { ...counts, record: JSON.parse(localStorage.getItem(key)) };
        };
        const calibrated = step(() => calibration.calibrate(current(), 10, 20));
        const removed = step(() => calibration.removeCalibration(current()));
        return { calibrated, removed };
      }, key);
      assert.deepEqual({ writes: out.calibrated.writes, measured: out.calibrated.measured }, { writes: 1, measured: 1 });
      const frames = out.calibrated.record.frames;
      assert.deepEqual(Object.keys(frames).sort(), ['1', '2', '3', '4']);
      for (const f of Object.values(frames)) assert.ok(Math.abs(f.calibration.row - 1.4) < 1e-9, JSON.stringify(f));
      assert.deepEqual(out.removed, { writes: 1, measured: 1, record: null });
    },
  },
  {
    name: 'a stored annotation whose polyline is not a list is skipped alone; the others of the file come back',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      await page.evaluate((sop) => {
        localStorage.setItem(
          `clv.measure:${sop}`,
          JSON.stringify({
            v: 1,
            frames: {
              1: {
                annotations: [
                  { toolName: 'Pencil', points: [], polyline: 'damaged', closed: false },
                  { toolName: 'Length', points: [[10, 30], [50, 30]] },
                  { toolName: 'Pencil', points: [], polyline: [[10, 40], [30, 45], [50, 40]], closed: false },
                ],
              },
            },
          }),
        );
      }, sops['texts.dcm']);
      await show(page, `${fixtureUrl}/texts.dcm`);
      await textsMatching(page, /^28\.0 mm$/);
      const tools = await page.evaluate(() => window.clvMeasure.annotations().map((a) => a.toolName));
      assert.deepEqual(tools, ['Length', 'Pencil']);
    },
  },
  {
    name: 'stored CTR, polygon, polyline, deviation and probe show their texts',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const sop = sops['texts.dcm'];
      await page.evaluate(
        ({ sop }) => {
          const sq = [[20, 20], [40, 20], [40, 40], [20, 40]];
          localStorage.setItem(
            `clv.measure:${sop}`,
            JSON.stringify({
              v: 1,
              frames: {
                1: {
                  annotations: [
                    { toolName: 'CTR', points: [[2, 10], [62, 10], [17, 14], [47, 14]] },
                    { toolName: 'Polygon', points: sq, closed: true },
                    { toolName: 'Polyline', points: sq, closed: false },
                    { toolName: 'Deviation', points: [[10, 50], [30, 50], [40, 40]] },
                    { toolName: 'Probe', points: [[32, 32]] },
                  ],
                },
              },
            }),
          );
        },
        { sop },
      );
      await show(page, `${fixtureUrl}/texts.dcm`);
      for (const re of [/^CTR 0\.50 \(50%\)$/, /^Area 196 mm²$/, /^Perimeter 56\.0 mm$/, /^Length 42\.0 mm$/, /^Deviation 7\.00 mm$/, /^1000 HU$/]) {
        await textsMatching(page, re);
      }
      const dashed = await page.evaluate(() => [...document.querySelectorAll('#vp svg line')].map((l) => l.getAttribute('stroke-dasharray')));
      assert.ok(dashed.includes('4,4'), 'the extension beyond B is dashed');
      assert.ok(dashed.includes('1,6'), 'the line from B to the point is faint');
    },
  },
  {
    name: 'a radiograph with a magnification factor gets ERMF spacing and its trust text',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const [id] = await show(page, `${fixtureUrl}/dx.dcm`);
      const out = await page.evaluate((id) => {
        const { calibration, naturalOf } = window.clvMeasure;
        return { c: calibration.calibratedSpacing(id), trust: calibration.sizeTrust(id, naturalOf(id), 'DX') };
      }, id);
      assert.deepEqual({ type: out.c.type, row: out.c.rowPixelSpacing, column: out.c.columnPixelSpacing }, { type: 'ERMF', row: 0.139, column: 0.139 });
      assert.deepEqual(out.trust, { level: 'approx', text: '0.139 mm/px · แก้กำลังขยายแล้ว ÷1.15 (ERMF): ค่าประมาณ' });
    },
  },
];
