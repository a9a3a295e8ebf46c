// The bleed-volume tool on a generated non-contrast head CT in real
// cornerstone3D viewports of the harness page (256 × 256 px, the tool group
// of the stack viewports).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

const SIZE = 128;
const PX = 0.7; // the fixture's pixel spacing, mm
const SLICES = 24;
const GAP = 2; // mm between slices
// A bleed: an ellipsoid of 65 HU with semi-axes 12 × 9 × 7 mm, centred on pixel (75, 60) of slice 12.
const BLEED = { c: 75, r: 60, k: 12, a: 12, b: 9, z: 7 };
// Its volume on this grid, slice by slice: Σ π·a·b·(1 − z²/49)·2 mm over z = 0, ±2, ±4, ±6
// = 2π·108·(1 + 2·0.918 + 2·0.673 + 2·0.265) = 3,199 mm³ ≈ 3.2 mL; the opening trims the thin end slices a little.
const KNOWN_ML = 3.2;
const names = [];
/** The same head in files that state no pixel size, a pixel size of 0, or no slice planes. */
const geometryless = { noSpacing: [], zeroSpacing: [], noPlanes: [] };

function huAt(c, r, k) {
  const x = (c - SIZE / 2) * PX;
  const y = (r - SIZE / 2) * PX;
  const d = Math.hypot(x, y);
  if (d > 42) return -1000;
  if (d > 38) return 1000; // skull
  const e = (((c - BLEED.c) * PX) / BLEED.a) ** 2 + (((r - BLEED.r) * PX) / BLEED.b) ** 2 + (((k - BLEED.k) * GAP) / BLEED.z) ** 2;
  return e <= 1 ? 65 : 30;
}

function writeSeries(fixtures, prefix, list, geometry = {}) {
  const study = uid();
  const series = uid();
  for (let k = 0; k < SLICES; k++) {
    const px = new Uint16Array(SIZE * SIZE);
    for (let r = 0; r < SIZE; r++) for (let c = 0; c < SIZE; c++) px[r * SIZE + c] = huAt(c, r, k) + 1024;
    const name = `${prefix}-${String(k).padStart(2, '0')}.dcm`;
    const bytes = ctSlice({
      rows: SIZE,
      columns: SIZE,
      pixels: px,
      signed: false, // stored = HU + 1024, intercept −1024
      studyUid: study,
      seriesUid: series,
      instanceNumber: k + 1,
      position: [0, 0, k * GAP],
      extra: [[0x00180015, 'CS', 'HEAD']],
      ...geometry,
    });
    fs.writeFileSync(path.join(fixtures, name), bytes);
    list.push(name);
  }
}

export async function setup({ fixtures }) {
  writeSeries(fixtures, 'bleed', names);
  writeSeries(fixtures, 'bleed-nopx', geometryless.noSpacing, { spacing: null });
  writeSeries(fixtures, 'bleed-zeropx', geometryless.zeroSpacing, { spacing: ['0', '0'] });
  writeSeries(fixtures, 'bleed-noplane', geometryless.noPlanes, { position: null, orientation: null });
}

async function open(page, harnessUrl, fixtureUrl, files = names) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(
    async ({ base, names, start }) => {
      const ids = [];
      for (const n of names) {
        const data = await window.clv.fetchBytes(`${base}/${n}`);
        const r = await window.clv.registerDicomFile({ data }, () => true);
        ids.push(...r.imageIds);
      }
      await window.clvMeasure.view(ids, start);
      window.clvMeasure.useTool('BleedVolume');
    },
    { base: fixtureUrl, names: files, start: BLEED.k - 1 },
  );
}

/** Clicks image pixel (c, r) of the current slice and waits for the tool's answer. */
async function clickPixel(page, c, r) {
  const before = await page.evaluate(() => window.clvBleed.statuses.length);
  const at = await page.evaluate(([c, r]) => {
    const vp = window.clvBleed.current();
    const w = vp.getImageData().imageData.indexToWorld([c, r, 0]);
    return vp.worldToCanvas(w);
  }, [c, r]);
  if (!at.every(Number.isFinite)) return `pixel (${c}, ${r}) is nowhere on the canvas`;
  await page.bringToFront();
  const box = await page.locator('#vp').boundingBox();
  await page.mouse.click(box.x + at[0], box.y + at[1]);
  await page.waitForFunction(
    (n) => window.clvBleed.statuses.slice(n).some((t) => !t.includes('กำลัง')),
    before,
    { timeout: 20000 },
  );
  return page.evaluate((n) => window.clvBleed.statuses.slice(n).filter((t) => !t.includes('กำลัง')).pop(), before);
}

const state = (page) => page.evaluate(() => window.clvBleed.state());

export const tests = [
  {
    // cornerstone3D fills in 1 mm pixels and a default plane for such files: no volume may come of them.
    name: 'a head CT that states no pixel size, a pixel size of 0 or no slice planes is refused with the reason, never measured',
    async run({ page, harnessUrl, fixtureUrl }) {
      const cases = [
        [geometryless.noSpacing, 'วัดปริมาตรเลือดออก: ภาพนี้ไม่มีข้อมูลขนาด pixel จึงคิดปริมาตรไม่ได้'],
        [geometryless.zeroSpacing, 'วัดปริมาตรเลือดออก: ภาพนี้ไม่มีข้อมูลขนาด pixel จึงคิดปริมาตรไม่ได้'],
        [geometryless.noPlanes, 'วัดปริมาตรเลือดออก: ไม่มีข้อมูลตำแหน่ง slice'],
      ];
      const said = [];
      for (const [files] of cases) {
        await open(page, harnessUrl, fixtureUrl, files);
        said.push([await clickPixel(page, BLEED.c, BLEED.r), (await state(page)).result]);
      }
      assert.deepEqual(
        said,
        cases.map(([, refusal]) => [refusal, null]),
      );
    },
  },
  {
    name: 'a click in a bleed measures its known volume, paints it, draws the axes on the largest slice and leaves the arrow; bone refuses; clear, re-measure, clear',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl, fixtureUrl);
      // A click in bone refuses with its density.
      assert.match(await clickPixel(page, SIZE / 2 + 57, SIZE / 2), /^วัดปริมาตรเลือดออก: จุดที่คลิกไม่ใช่เลือดสด \(≈ \d{3,} HU\)/);
      assert.equal((await state(page)).result, null);

      const text = await clickPixel(page, BLEED.c, BLEED.r);
      const s = await state(page);
      assert.ok(s.result, text);
      assert.ok(Math.abs(s.result.ml - KNOWN_ML) / KNOWN_ML < 0.08, `ml ${s.result.ml}`);
      assert.equal(s.result.slices, 7);
      assert.equal(s.result.largest, BLEED.k);
      assert.equal(Math.round(s.result.meanHu), 65);
      const fmt = (v) => (v < 10 ? v.toFixed(1) : String(Math.round(v)));
      assert.equal(
        text,
        `ปริมาตรเลือดออก ≈ ${fmt(s.result.ml)} mL (ABC/2 = ${fmt(s.result.abc2)} mL) · เฉลี่ย 65 HU · 7 slice · สีแดงคือส่วนที่นับ (รวมเลือดใน ventricle ถ้าต่อกัน) เลื่อนตรวจให้ครบทุก slice`,
      );
      // ABC/2: A ≈ 24.5 and B ≈ 18.5 mm on slice 12; shares 1 − z²/49 give weight 1 at z = 0, ±2 (1, 0.92),
      // 0.5 at ±4 and ±6 (0.67, 0.27): C = 3 × 2 + 4 × 1 = 10 mm → 24.5 × 18.5 × 10 / 2000 ≈ 2.3 mL;
      // the opening trims the z = ±6 slices towards the 0.25 share, so between 1.9 and 2.4.
      assert.ok(s.result.abc2 > 1.9 && s.result.abc2 < 2.4, `abc2 ${s.result.abc2}`);
      assert.equal(s.result.images, 7);

      const ids = await page.evaluate(() => window.clvBleed.current().getImageIds());
      const axes = s.annotations.filter((a) => a.tool === 'Bidirectional');
      const arrows = s.annotations.filter((a) => a.tool === 'ArrowAnnotate');
      assert.equal(axes.length, 1);
      assert.equal(axes[0].ref, ids[BLEED.k]);
      assert.equal(arrows.length, 1);
      assert.equal(arrows[0].ref, ids[BLEED.k - 1]);
      assert.equal(arrows[0].label, `Bleed ≈ ${fmt(s.result.ml)} mL · ABC/2 ${fmt(s.result.abc2)} mL`);
      assert.equal(s.segmentation, true);
      assert.equal(s.representations, 1);

      // A click in brain refuses and leaves the result as it was.
      assert.equal(
        await clickPixel(page, 40, 64),
        'วัดปริมาตรเลือดออก: จุดที่คลิกไม่ใช่เลือดสด (≈ 30 HU) · คลิกกลางก้อนเลือด (นับช่วง 48–100 HU)',
      );
      assert.deepEqual((await state(page)).result, s.result);

      // Painted on the clicked slice; the axes show on the largest.
      await page.waitForTimeout(200);
      assert.ok((await page.evaluate(() => window.clvBleed.redPixels())) > 100);
      const onLargest = await page.evaluate(async (k) => {
        const vp = window.clvBleed.current();
        await vp.setImageIdIndex(k);
        vp.render();
        await new Promise((r) => setTimeout(r, 300));
        return { red: window.clvBleed.redPixels(), lines: window.clvBleed.svgLines(), texts: window.clvMeasure.texts() };
      }, BLEED.k);
      assert.ok(onLargest.red > 100, JSON.stringify(onLargest));
      assert.ok(onLargest.lines >= 2, JSON.stringify(onLargest));

      // The summary moves to the largest slice and draws what the viewport shows, the red region included.
      const summary = await page.evaluate(() => window.clvBleed.summarise(3));
      assert.deepEqual(summary.said, []);
      assert.equal(summary.asked.fileName, 'Bleed volume');
      assert.equal(summary.asked.index, BLEED.k);
      assert.ok(summary.asked.red > 100, `red ${summary.asked.red}`);
      assert.ok(summary.asked.bytes > 1024 * 1024);
      assert.deepEqual(summary.asked.request, {
        title: `Bleed volume ≈ ${fmt(s.result.ml)} mL`,
        lines: [
          `ABC/2 = ${fmt(s.result.abc2)} mL (Kothari) · เฉลี่ย 65 HU`,
          'พบใน 7 slice · ภาพนี้คือ slice ที่ก้อนใหญ่ที่สุด',
          'สีแดง = ส่วนที่นับ (ความหนาแน่นแบบเลือดสด 48–100 HU ที่ต่อเนื่องกับจุดที่คลิก)',
          'ถ้าสีแดงลามเข้า ventricle ปริมาตรนี้รวม IVH ด้วย · เลือดที่จางกว่าปกติอาจนับได้น้อยกว่าจริง',
        ],
        credit: 'แพทย์เลือกจุดเริ่มและตรวจขอบเขต · Calvora คำนวณและสร้างภาพนี้',
        description: 'Calvora Bleed volume (generated)',
        seriesNumber: 9902,
      });

      // Deleting the arrow clears the whole result once (one notice, no second run from its own removals).
      const images = s.images;
      const cleared = await page.evaluate((uid) => {
        window.clvBleed.removeAnnotation(uid);
        return window.clvBleed.state();
      }, arrows[0].uid);
      assert.equal(cleared.result, null);
      assert.deepEqual(cleared.annotations, []);
      assert.equal(cleared.segmentation, false);
      assert.equal(cleared.representations, 0);
      assert.equal(cleared.notices, s.notices + 1);
      assert.equal(await page.evaluate((ids) => window.clvBleed.cachedCount(ids), images), 0);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      assert.equal(await page.evaluate(() => window.clvBleed.redPixels()), 0);

      // Re-measure on the largest slice, then clear through the clearing path.
      await clickPixel(page, BLEED.c, BLEED.r);
      const again = await state(page);
      assert.ok(again.result && Math.abs(again.result.ml - s.result.ml) < 1e-9);
      assert.equal(again.notices, cleared.notices + 1);
      const last = await page.evaluate(() => {
        window.clvBleed.clearBleed();
        window.clvBleed.clearBleed();
        return window.clvBleed.state();
      });
      assert.equal(last.result, null);
      assert.deepEqual(last.annotations, []);
      assert.equal(last.segmentation, false);
      assert.equal(last.notices, again.notices + 1);
      // Without a result the summary says to measure first.
      assert.deepEqual((await page.evaluate(() => window.clvBleed.summarise(0))).said, ['วัด Bleed volume ในช่องนี้ก่อน (More › Bleed volume หรือกด J)']);
    },
  },
];
