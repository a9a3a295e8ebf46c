// Sync view and Sync W/L inside one window, in a 2×2 layout: a zoom, pan or
// window of the scrolled cell (or the partner window's camera) reaches every
// other cell's camera and pixels, and a scroll or message that changes nothing
// of the others leaves them undrawn.
import assert from 'node:assert/strict';
import { uid } from '../test/fixtures/dicom.mjs';
import { volumeSlice } from '../test/fixtures/volume.mjs';

const SIZE = 64;
const LEAD_SLICES = 32;
/** The other cells' slices lie this far apart, so a few 1 mm steps of the lead keep their nearest slice. */
const COARSE_GAP = 15;

/** A 64² CT series of a disc (two values, so a window shows in its pixels), its slices `gap` mm apart. */
function discSeries({ slices, gap, description, seriesNumber, study }) {
  const series = uid();
  const value = (i, j) => (Math.hypot(i - 32, j - 32) < 12 ? 200 : Math.hypot(i - 32, j - 32) < 28 ? 40 : -1000);
  return Array.from({ length: slices }, (_, k) => ({
    name: `${description}${k + 1}`,
    mimeType: 'application/dicom',
    buffer: volumeSlice({ size: SIZE, k, gap, value, study, series, sop: uid(), description, seriesNumber }),
  }));
}

async function openFourCells(page, harnessUrl) {
  const study = uid();
  const files = [
    ...discSeries({ slices: LEAD_SLICES, gap: 1, description: 'LEAD', seriesNumber: 1, study }),
    ...[2, 3, 4].flatMap((n) => discSeries({ slices: 3, gap: COARSE_GAP, description: `COARSE${n}`, seriesNumber: n, study })),
  ];
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clvApp.mountApp());
  await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
  await page.setInputFiles('input[data-testid=file-input]', files);
  await page.waitForFunction((n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, LEAD_SLICES, { timeout: 30000 });
  await page.getByRole('radio', { name: '2×2', exact: true }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('.cell .im')].map((e) => e.textContent).join() === 'Im 1/32,Im 1/3,Im 1/3,Im 1/3', null, { timeout: 30000 });
}

async function switchOn(page, label) {
  await page.click(`button:has-text("${label}")`);
  await page.waitForSelector(`button[aria-pressed="true"]:has-text("${label}")`);
}

/**
 * Each shown cell's camera, window and what its canvas shows: the zoom and pan
 * as the engine reads them, the box of the pixels brighter than `level`
 * (CSS pixels from the canvas's centre) and the sum of the red channel. Runs in the page.
 */
function cellStates(level) {
  const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
  return [0, 1, 2, 3].map((c) => {
    const vp = engine.getViewports().find((v) => v.element.closest('.cell')?.dataset.cell === String(c));
    const canvas = vp.canvas;
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const d = ctx.getImageData(0, 0, copy.width, copy.height).data;
    let [x0, y0, x1, y1, sum] = [Infinity, Infinity, -Infinity, -Infinity, 0];
    for (let y = 0; y < copy.height; y++) {
      for (let x = 0; x < copy.width; x++) {
        const v = d[(y * copy.width + x) * 4];
        sum += v;
        if (v <= level) continue;
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
    }
    const dpr = window.devicePixelRatio || 1;
    const cx = copy.width / 2;
    const cy = copy.height / 2;
    const { voiRange } = vp.getProperties();
    return {
      cell: c,
      zoom: vp.getZoom(),
      pan: vp.getPan(),
      voi: [voiRange.lower, voiRange.upper],
      box: [(x0 - cx) / dpr, (y0 - cy) / dpr, (x1 - cx) / dpr, (y1 - cy) / dpr],
      sum,
    };
  });
}

/** Counts the images each cell draws from now on, on `window.__drawn`. Runs in the page. */
function countDraws() {
  const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
  const drawn = [0, 0, 0, 0];
  for (const vp of engine.getViewports()) {
    const c = Number(vp.element.closest('.cell')?.dataset.cell);
    vp.element.addEventListener('CORNERSTONE_IMAGE_RENDERED', () => drawn[c]++);
  }
  window.__drawn = drawn;
}

const frames = (page, n) =>
  page.evaluate(async (k) => {
    for (let i = 0; i < k; i++) await new Promise((r) => requestAnimationFrame(r));
  }, n);

const cellBox = (page, c) => page.locator(`.cell[data-cell="${c}"] .viewport`).boundingBox();

async function wheelLead(page, steps) {
  const box = await cellBox(page, 0);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, 100);
    await page.waitForTimeout(30);
  }
}

async function dragLead(page, key, dx, dy) {
  await page.keyboard.press(key);
  const box = await cellBox(page, 0);
  const x = box.x + box.width * 0.6;
  const y = box.y + box.height * 0.4;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(x + (dx * i) / 8, y + (dy * i) / 8);
  await page.mouse.up();
}

/** Scrolls the lead `steps` images and checks that no other cell drew or changed image. */
async function scrollLeavesOthers(page, from, steps, what) {
  await page.evaluate(countDraws);
  await wheelLead(page, steps);
  await page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, `Im ${from + steps}/${LEAD_SLICES}`);
  await frames(page, 6);
  const drawn = await page.evaluate(() => window.__drawn);
  assert.ok(drawn[0] >= 1, `${what}: the lead drew its new images (${drawn})`);
  assert.deepEqual(drawn.slice(1), [0, 0, 0], `${what}: images drawn per cell while only the lead changed ${drawn}`);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.cell .im')].slice(1).map((e) => e.textContent)), ['Im 1/3', 'Im 1/3', 'Im 1/3']);
}

/** Waits until every cell's camera and drawn disc are the lead's, after the lead's own have changed from `before`. */
async function othersShowLead(page, before, what) {
  let states;
  const end = Date.now() + 5000;
  const agree = (s) =>
    s[0].zoom !== before[0].zoom || s[0].pan.some((v, i) => v !== before[0].pan[i])
      ? s.slice(1).every((o) => Math.abs(o.zoom / s[0].zoom - 1) < 1e-9 && o.pan.every((v, i) => Math.abs(v - s[0].pan[i]) < 1) && o.box.every((v, i) => Math.abs(v - s[0].box[i]) <= 1.5))
      : false;
  do {
    await frames(page, 2);
    states = await page.evaluate(cellStates, 100);
  } while (!agree(states) && Date.now() < end);
  assert.ok(agree(states), `${what}: ${JSON.stringify(states)}`);
  for (const s of states) assert.notDeepEqual(s.box, before[s.cell].box, `${what}: cell ${s.cell} shows the change`);
  return states;
}

/** Posts a message on the window link as the partner window does. Runs in a page of the same origin. */
function postAsPartner(message) {
  new BroadcastChannel('clv-link').postMessage({ from: 'partner', pair: 0, message });
}

export const tests = [
  {
    name: 'Sync view in 2×2: a zoom and a pan of the lead reach every cell\u2019s camera and pixels; a scroll that moves no other cell draws none of them',
    async run({ page, harnessUrl, errors }) {
      await openFourCells(page, harnessUrl);
      await switchOn(page, 'Sync view');
      await frames(page, 4);
      await scrollLeavesOthers(page, 1, 4, 'fitted');
      let states = await page.evaluate(cellStates, 100);
      states = await othersShowLead(page, (await dragLead(page, 'z', 0, 60), states), 'zoomed');
      assert.ok(states[0].zoom > 1.2, `the drag zoomed in: ${states[0].zoom}`);
      states = await othersShowLead(page, (await dragLead(page, 'p', 70, 40), states), 'panned');
      await page.keyboard.press('Escape');
      await scrollLeavesOthers(page, 5, 3, 'zoomed and panned');
      const after = await page.evaluate(cellStates, 100);
      assert.deepEqual(after.map((s) => [s.zoom, s.box]), states.map((s) => [s.zoom, s.box]), 'the scroll changed no camera');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'Sync W/L in 2×2: a window of the lead reaches every cell\u2019s pixels; a scroll draws no other cell',
    async run({ page, harnessUrl, errors }) {
      await openFourCells(page, harnessUrl);
      await switchOn(page, 'Sync view');
      await switchOn(page, 'Sync W/L');
      await frames(page, 4);
      await scrollLeavesOthers(page, 1, 3, 'both switches on');
      const before = await page.evaluate(cellStates, 100);
      await dragLead(page, 'w', 80, 50);
      await page.keyboard.press('Escape');
      let states;
      const end = Date.now() + 5000;
      const agree = (s) => s[0].voi.join() !== before[0].voi.join() && s.every((o) => o.voi.join() === s[0].voi.join() && o.sum !== before[o.cell].sum);
      do {
        await frames(page, 2);
        states = await page.evaluate(cellStates, 100);
      } while (!agree(states) && Date.now() < end);
      assert.ok(agree(states), `windowed: ${JSON.stringify(states)}`);
      await scrollLeavesOthers(page, 4, 3, 'windowed');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'Sync view in 2×2: the partner window\u2019s zoom and pan reach every cell\u2019s camera and pixels; the same camera again draws no cell',
    async run({ page, context, harnessUrl, errors }) {
      await openFourCells(page, harnessUrl);
      await switchOn(page, 'Sync view');
      await frames(page, 4);
      const before = await page.evaluate(cellStates, 100);
      const partner = await context.newPage();
      try {
        await partner.goto(harnessUrl);
        await partner.waitForFunction(() => document.documentElement.dataset.ready === '1');
        const camera = { type: 'camera', zoom: 2, pan: [0.1, -0.05] };
        await partner.evaluate(postAsPartner, camera);
        const sizes = await page.evaluate(() =>
          [0, 1, 2, 3].map((c) => {
            const canvas = document.querySelector(`.cell[data-cell="${c}"] canvas`);
            return [canvas.clientWidth, canvas.clientHeight];
          }),
        );
        let states;
        const end = Date.now() + 5000;
        const agree = (all) =>
          all.every(
            (o, c) =>
              Math.abs(o.zoom / camera.zoom - 1) < 1e-9 &&
              o.pan.every((v, i) => Math.abs(v - camera.pan[i] * sizes[c][i]) < 1) &&
              o.box.every((v, i) => Math.abs(v - all[0].box[i]) <= 1.5 && o.box.join() !== before[c].box.join()),
          );
        do {
          await frames(page, 2);
          states = await page.evaluate(cellStates, 100);
        } while (!agree(states) && Date.now() < end);
        assert.ok(agree(states), `the partner's camera: ${JSON.stringify(states)}`);
        await page.evaluate(countDraws);
        await partner.evaluate(postAsPartner, camera);
        await page.waitForTimeout(300);
        await frames(page, 6);
        assert.deepEqual(await page.evaluate(() => window.__drawn), [0, 0, 0, 0], 'images drawn per cell for a camera they already have');
      } finally {
        await partner.close();
      }
      assert.deepEqual(errors, []);
    },
  },
];
