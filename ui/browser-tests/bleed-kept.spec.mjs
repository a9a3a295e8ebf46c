// A Bleed-volume result outlives what does not end it, in the real window
// with real cornerstone3D viewports: the summary image joining the study, and
// a PACS study's images still arriving and then putting the series in order.
// It ends with another series in the cell (and the other events the bleed
// tool's own tests cover). Judged from the screen: the red region on the
// canvas, the arrow's text, and the summary's answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { installScreenShell } from './screenShell.mjs';

const SIZE = 128;
const PX = 0.7;
const SLICES = 24;
const GAP = 2;
// A bleed of 65 HU: an ellipsoid of semi-axes 12 × 9 × 7 mm about pixel (75, 60) of slice 12.
const BLEED = { c: 75, r: 60, k: 12, a: 12, b: 9, z: 7 };
const HN = '4242';

function huAt(c, r, k) {
  const x = (c - SIZE / 2) * PX;
  const y = (r - SIZE / 2) * PX;
  const d = Math.hypot(x, y);
  if (d > 42) return -1000;
  if (d > 38) return 1000;
  const e = (((c - BLEED.c) * PX) / BLEED.a) ** 2 + (((r - BLEED.r) * PX) / BLEED.b) ** 2 + (((k - BLEED.k) * GAP) / BLEED.z) ** 2;
  return e <= 1 ? 65 : 30;
}

const study = uid();
const head = { uid: uid(), sops: [] };
const scout = { uid: uid(), sops: [] };
const images = {};

export async function setup({ fixtures }) {
  const who = { name: 'BLEED^BETTY', id: HN, sex: 'F' };
  for (let k = 0; k < SLICES; k++) {
    const px = new Uint16Array(SIZE * SIZE);
    for (let r = 0; r < SIZE; r++) for (let c = 0; c < SIZE; c++) px[r * SIZE + c] = huAt(c, r, k) + 1024;
    const sop = uid();
    const name = `kept-head-${k}.dcm`;
    const bytes = ctSlice({ rows: SIZE, columns: SIZE, pixels: px, signed: false, studyUid: study, seriesUid: head.uid, sopInstance: sop, instanceNumber: k + 1, position: [0, 0, k * GAP], seriesDescription: 'HEAD', who, extra: [[0x00180015, 'CS', 'HEAD']] });
    fs.writeFileSync(path.join(fixtures, name), bytes);
    images[sop] = name;
    head.sops.push(sop);
  }
  for (let k = 0; k < 3; k++) {
    const sop = uid();
    const name = `kept-scout-${k}.dcm`;
    fs.writeFileSync(path.join(fixtures, name), ctSlice({ studyUid: study, seriesUid: scout.uid, seriesNumber: 2, sopInstance: sop, instanceNumber: k + 1, position: [0, 0, k * 5], seriesDescription: 'SCOUT', who }));
    images[sop] = name;
    scout.sops.push(sop);
  }
}

/** Red pixels of cell 0's canvas, the arrow's text in its drawing layer, and its image read-out. */
const cellZero = (page) =>
  page.evaluate(() => {
    const cell = document.querySelector('.cell[data-cell="0"]');
    const c = cell.querySelector('canvas');
    const probe = document.createElement('canvas');
    probe.width = c.width;
    probe.height = c.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, probe.width, probe.height).data;
    let red = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > d[i + 1] + 40 && d[i] > d[i + 2] + 40) red++;
    const arrow = [...cell.querySelectorAll('svg text')].some((t) => /^Bleed ≈/.test(t.textContent));
    return { red, arrow, im: cell.querySelector('.im')?.textContent ?? '' };
  });

const status = (page) => page.evaluate(() => document.querySelector('.status-message')?.textContent ?? '');

/** Renders twice, then a moment, so the canvas shows the last change. */
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 400)))));

async function moreMenu(page, role, item) {
  await page.locator('button[aria-haspopup=menu][title^="เครื่องมือวัดเพิ่มเติม"]').click();
  await page.locator(`.export-menu [role=${role}]:has-text("${item}")`).click();
}

/** The Bleed summary from the More menu; its answer. */
async function summary(page) {
  await moreMenu(page, 'menuitem', 'ภาพสรุป Bleed volume');
  await page.waitForFunction(() => /^สร้างภาพสรุป|^วัด Bleed/.test(document.querySelector('.status-message')?.textContent ?? ''), null, { timeout: 30000 });
  return status(page);
}

export const tests = [
  {
    name: 'the Bleed result stays through its summary and through PACS images arriving and re-ordering the series; each summary finds it, on the largest slice',
    async run({ page, harnessUrl, fixtureUrl, errors }) {
      await page.setViewportSize({ width: 1000, height: 660 });
      // The PACS lists the head's slices from the top down: the series is put in order once everything has arrived.
      const record = { studyUid: study, date: '20260103', time: '080000', modality: 'CT', description: 'CT BRAIN', accession: '', patientName: 'BLEED^BETTY', patientSex: 'F', patientAge: '' };
      const series = { [study]: { date: '20260103', series: [{ seriesUid: head.uid, sops: [...head.sops].reverse() }, { seriesUid: scout.uid, sops: scout.sops }] } };
      await page.addInitScript(installScreenShell, { fixtureUrl, folders: {}, pacs: { [HN]: [record] }, series, images });
      // The scout's later images are held back until the test lets them go (its first opens the study).
      await page.addInitScript((held) => {
        const ipc = window.__CLV_IPC__;
        const invoke = ipc.invoke.bind(ipc);
        let letGo;
        const gate = new Promise((r) => (letGo = r));
        window.__letScoutGo = () => letGo();
        ipc.invoke = async (cmd, args = {}) => {
          if (cmd === 'pacs_image' && held.includes(args.sopUid)) await gate;
          return invoke(cmd, args);
        };
      }, scout.sops.slice(1));
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await page.evaluate(() => window.clvApp.mountApp());
      await page.waitForFunction(() => !!document.querySelector('.toolbar'));
      await page.locator('input[aria-label="HN"]').fill(HN);
      await page.locator('input[aria-label="HN"]').press('Enter');
      await page.locator('.sb-row').first().click();
      await page.waitForFunction(() => /^Im \d+\/24/.test(document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? ''), null, { timeout: 60000 });

      // The bleed's middle slice, once the head's images are in; then a click on the bleed.
      let point = null;
      for (let tries = 0; !point; tries++) {
        assert.ok(tries < 300, 'the bleed slice never arrived');
        if (tries) await page.waitForTimeout(200);
        point = await page.evaluate(
          async (p) => {
            const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
            const vp = engine.getViewports().find((v) => v.element === document.querySelector('.cell[data-cell="0"] .viewport'));
            const ids = vp.getImageIds();
            const k = ids.findIndex((id) => window.clv.metaData.get('imagePlaneModule', id)?.imagePositionPatient?.[2] === p.z);
            if (k < 0) return null;
            await vp.setImageIdIndex(k);
            vp.render();
            const w = vp.getImageData().imageData.indexToWorld([p.c, p.r, 0]);
            const [x, y] = vp.worldToCanvas(w);
            const box = vp.element.getBoundingClientRect();
            return { x: box.left + x, y: box.top + y };
          },
          { z: BLEED.k * GAP, c: BLEED.c, r: BLEED.r },
        );
      }
      await moreMenu(page, 'menuitemradio', 'Bleed volume');
      await page.mouse.click(point.x, point.y);
      await page.waitForFunction(() => /^ปริมาตรเลือดออก ≈/.test(document.querySelector('.status-message')?.textContent ?? ''), null, { timeout: 60000 });
      await settle(page);
      const measured = await cellZero(page);
      assert.ok(measured.red > 100 && measured.arrow, `measured: ${JSON.stringify(measured)}`);

      const seen = [];
      const look = async (after) => {
        await settle(page);
        const c = await cellZero(page);
        seen.push({ after, ...c });
        return c;
      };
      // Twice: a summary joins the study, and the result it was made of is still there for the next.
      for (const n of [1, 2]) {
        const said = await summary(page);
        assert.match(said, /^สร้างภาพสรุป Bleed volume แล้ว/, `summary ${n}: ${said}`);
        await look(`summary ${n}`);
      }
      // The rest of the study arrives and the head's series is put in order, the cell on the image it showed.
      await page.evaluate(() => window.__letScoutGo());
      await page.waitForFunction(
        () => {
          const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.element === document.querySelector('.cell[data-cell="0"] .viewport'));
          return window.clv.metaData.get('imagePlaneModule', vp.getImageIds()[0])?.imagePositionPatient?.[2] === 0;
        },
        null,
        { timeout: 60000 },
      );
      await look('the series put in order');
      const said = await summary(page);
      assert.match(said, /^สร้างภาพสรุป Bleed volume แล้ว/, `summary after the arrivals: ${said}`);
      // The summary moved the cell to the largest slice, the bleed's middle: 13th from the bottom now.
      const last = await look('summary 3');
      assert.equal(last.im.split(' ')[1], '13/24', JSON.stringify(last));
      for (const s of seen) assert.ok(s.red > 100 && s.arrow, `after ${s.after}: ${JSON.stringify(s)}`);
      assert.deepEqual(errors, []);
    },
  },
];
