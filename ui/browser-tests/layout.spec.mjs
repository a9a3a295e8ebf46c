// The window's layout on the whole page, mounted in the harness: the toolbar
// keeps its buttons in place, menus open inside the window, the ASPECTS panel
// leaves the cell's corner text uncovered, and the zoom read-out follows every
// change of a cell's size or camera.
import assert from 'node:assert/strict';
import { uid } from '../test/fixtures/dicom.mjs';
import { volumeSlice } from '../test/fixtures/volume.mjs';

/** A 64² CT series of a disc, one slice per millimetre. */
function discSeries({ slices, description, seriesNumber, study }) {
  const series = uid();
  const value = (i, j) => (Math.hypot(i - 32, j - 32) < 28 ? 40 : -1000);
  return Array.from({ length: slices }, (_, k) => ({
    name: `${description}${k + 1}`,
    mimeType: 'application/dicom',
    buffer: volumeSlice({ size: 64, k, value, study, series, sop: uid(), description, seriesNumber }),
  }));
}

async function openWindow(page, harnessUrl, { width = 1200, series = 1 } = {}) {
  const study = uid();
  const files = Array.from({ length: series }, (_, n) => discSeries({ slices: 8, description: `S${n + 1}`, seriesNumber: n + 1, study })).flat();
  await page.setViewportSize({ width, height: 720 });
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clvApp.mountApp());
  await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
  await page.setInputFiles('input[data-testid=file-input]', files);
  await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/8', null, { timeout: 30000 });
}

const layout = (page, label) => page.getByRole('radio', { name: label, exact: true }).click();

/** Every toolbar control's place, by its position in the toolbar. */
const toolbarPlaces = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.toolbar button, .toolbar label.select-btn')].map((e) => {
      const r = e.getBoundingClientRect();
      return `${Math.round(r.left)},${Math.round(r.top)},${Math.round(r.width)}`;
    }),
  );

/**
 * Each shown cell's zoom read-out against the scale it is drawn at: the
 * canvas's height on screen over the camera's world height, times the pixel
 * spacing and the device pixel ratio; and whether the canvas holds as many
 * pixels as it is shown with. Runs in the page.
 */
function zoomStates() {
  const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
  return [...document.querySelectorAll('.cell')]
    .filter((cell) => cell.querySelector('.im') && cell.offsetWidth > 0 && getComputedStyle(cell).visibility !== 'hidden')
    .map((cell) => {
      const vp = engine.getViewports().find((v) => v.element.closest('.cell') === cell);
      const dpr = window.devicePixelRatio || 1;
      const drawn = Math.round(100 * (vp.canvas.clientHeight / (2 * vp.getCamera().parallelScale)) * vp.getImageData().spacing[0] * dpr);
      const readout = [...cell.querySelectorAll('.corner.br div')].map((e) => e.textContent).find((t) => t.startsWith('Zoom'));
      const full = vp.canvas.width === Math.round(vp.canvas.clientWidth * dpr) && vp.canvas.height === Math.round(vp.canvas.clientHeight * dpr);
      return { cell: cell.dataset.cell, readout, drawn: `Zoom ${drawn}%`, full, canvas: `${vp.canvas.width}×${vp.canvas.height} shown at ${vp.canvas.clientWidth}×${vp.canvas.clientHeight}` };
    });
}

/** Waits until every shown cell reads the scale it is drawn at, then checks it once more. */
async function zoomFollows(page, step) {
  const agree = (states) => states.length > 0 && states.every((s) => s.full && s.readout === s.drawn);
  const end = Date.now() + 5000;
  let states;
  while (!agree((states = await page.evaluate(zoomStates))) && Date.now() < end) await page.waitForTimeout(50);
  assert.ok(agree(states), `${step}: ${JSON.stringify(states)}`);
  return states;
}

/**
 * Takes `steps` (a double click on cell 0, or a layout button) while cell 1
 * asks for a render at every frame from a frame callback that runs before the
 * relayout's, as cine or a wheel held on another cell does: the engine then
 * always has a render pending when cell 0's new size comes. Each step waits
 * until the grid has changed and then `frames` frames more. Runs in the page.
 */
async function layoutWhileRendering({ steps, frames }) {
  const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
  const busy = engine.getViewports().find((v) => v.element.closest('.cell')?.dataset.cell === '1');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const grid = () => `${document.querySelector('.grid').className} ${document.querySelectorAll('.cell').length}`;
  let rendering = true;
  const renderEachFrame = () => {
    if (!rendering) return;
    busy.render();
    requestAnimationFrame(renderEachFrame);
  };
  renderEachFrame();
  await frame();
  for (const step of steps) {
    const before = grid();
    if (step === 'maximise') document.querySelector('.cell[data-cell="0"] .viewport').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    else document.querySelector(`[role=radio][aria-label="${step}"]`).click();
    while (grid() === before) await frame();
    for (let i = 0; i < frames; i++) await frame();
  }
  rendering = false;
}

const rectOf = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s)?.getBoundingClientRect();
    return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null;
  }, selector);

const overlaps = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;

export const tests = [
  {
    name: 'choosing a tool of the More menu moves no toolbar button, and the More and Export menus open inside the window',
    async run({ page, harnessUrl, errors }) {
      await openWindow(page, harnessUrl);
      const more = page.locator('.toolbar [role=radiogroup] .menu-anchor > button');
      for (const width of [1200, 800]) {
        await page.setViewportSize({ width, height: 720 });
        await page.waitForFunction((w) => document.querySelector('.toolbar').getBoundingClientRect().width === w, width);
        const before = await toolbarPlaces(page);
        for (const tool of ['Polygon', 'Polyline', 'Deviation', 'Pencil', 'Bleed volume']) {
          await more.click();
          await page.click(`.toolbar [role=menu] >> text="${tool}"`);
          await page.waitForFunction((t) => document.querySelector('.toolbar [role=radiogroup] .menu-anchor > button').textContent === t, tool);
          assert.deepEqual(await toolbarPlaces(page), before, `${width} px, ${tool} chosen`);
        }
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.querySelector('.toolbar [role=menu]') === null);
        for (const anchor of ['.toolbar [role=radiogroup] .menu-anchor > button', '.toolbar .menu-anchor > button:has-text("Export")']) {
          await page.locator(anchor).click();
          const menu = await page.waitForSelector('.toolbar [role=menu]');
          const r = await menu.boundingBox();
          assert.ok(r.x >= 0 && r.x + r.width <= width, `${width} px: the menu of ${anchor} spans ${r.x}…${r.x + r.width}`);
          await page.keyboard.press('Escape');
          await page.waitForFunction(() => document.querySelector('.toolbar [role=menu]') === null);
        }
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the ASPECTS panel leaves the W/L and zoom read-outs and the orientation letters of the cell uncovered',
    async run({ page, harnessUrl, errors }) {
      await openWindow(page, harnessUrl, { width: 1100 });
      await layout(page, '1');
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 1);
      await page.locator('.toolbar [role=radiogroup] .menu-anchor > button').click();
      await page.click('.toolbar [role=menu] >> text="ASPECTS (CT stroke)"');
      await page.waitForSelector('.aspects-panel [data-region="C"]');
      await page.getByRole('button', { name: 'W/L Stroke' }).click();
      await page.waitForFunction(() => /^W 40 · L 40$/.test(document.querySelector('.cell[data-cell="0"] .wl-line')?.textContent ?? ''));
      const panel = await rectOf(page, '.aspects-panel');
      for (const selector of ['.wl-line', '.corner.br', '.marker.right', '.marker.top', '.marker.bottom']) {
        const r = await rectOf(page, `.cell[data-cell="0"] ${selector}`);
        assert.ok(r, selector);
        assert.ok(!overlaps(r, panel), `${selector} ${JSON.stringify(r)} lies under the panel ${JSON.stringify(panel)}`);
      }
      // Closed, the cell takes the whole stage again.
      await page.locator('.aspects-panel button[aria-label="ปิด"]').click();
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"]').getBoundingClientRect().right === document.querySelector('.stage').getBoundingClientRect().right);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the zoom read-out follows the cell through layouts, maximising, window sizes and MPR',
    async run({ page, harnessUrl, errors }) {
      await openWindow(page, harnessUrl, { series: 2 });
      await zoomFollows(page, 'opened');
      await layout(page, '2×2');
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 4);
      const quarter = await zoomFollows(page, '2×2');
      await page.locator('.cell[data-cell="0"] .viewport').dblclick();
      await page.waitForSelector('.cell.max[data-cell="0"]');
      const maximised = await zoomFollows(page, 'maximised from 2×2');
      assert.notEqual(maximised[0].readout, quarter[0].readout, 'the maximised cell is drawn larger');
      await page.locator('.cell[data-cell="0"] .viewport').dblclick();
      await page.waitForFunction(() => !document.querySelector('.cell.max'));
      await zoomFollows(page, 'back to 2×2');
      await layout(page, '1');
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 1);
      await zoomFollows(page, '1×1 after 2×2');
      for (const [width, height] of [
        [900, 600],
        [1300, 800],
      ]) {
        await page.setViewportSize({ width, height });
        await zoomFollows(page, `window ${width}×${height}`);
      }
      await page.locator('.tool-button', { hasText: /^MPR/ }).click();
      await page.waitForFunction(() => /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? ''), null, { timeout: 30000 });
      await page.setViewportSize({ width: 1000, height: 700 });
      await page.locator('.tool-button', { hasText: /^MPR/ }).click();
      await page.waitForFunction(() => !document.querySelector('.mpr-view') && !!document.querySelector('.cell[data-cell="0"] .im'), null, { timeout: 30000 });
      await zoomFollows(page, 'after MPR in a resized window');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a cell maximised and restored, or laid out and back, while another cell renders every frame is drawn, read out and sized as it is shown',
    async run({ page, harnessUrl, errors }) {
      await openWindow(page, harnessUrl, { series: 2 });
      await layout(page, '2×2');
      await page.waitForFunction(() => document.querySelectorAll('.cell .im').length === 2);
      await zoomFollows(page, '2×2');
      // The cell comes back to its size a frame or a few after it left it, before or after its relayout.
      for (const steps of [['maximise', 'maximise'], ['1×2', '2×2']]) {
        for (const frames of [1, 2, 3]) {
          await page.evaluate(layoutWhileRendering, { steps, frames });
          await zoomFollows(page, `${steps.join(' then ')}, ${frames} frames apart`);
        }
      }
      assert.deepEqual(errors, []);
    },
  },
];
