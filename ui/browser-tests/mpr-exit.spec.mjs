// Leaving MPR after the 3D view, in the whole page on real cornerstone3D
// viewports: a 60-slice 256² phantom with probes on the rod and the cube in
// two cells; after MPR → 3D → Exit MPR every cell draws the phantom
// where its camera and its probes say, and keeps doing so after Reset, a new
// probe and a layout change.
import assert from 'node:assert/strict';
import { phantomGeometry, phantomStudy } from './phantom.mjs';
import { drawn3d, drawnFaults, readDrawn } from './drawnCheck.mjs';
import { readScreen, screenFaults } from './screenCheck.mjs';

const G = phantomGeometry();
const WHO = { name: 'KANYA^PHANTOM', id: '31704', birth: '19800515' };
const PATIENTS = { [WHO.id]: { identity: ['KANYA', WHO.id], studies: ['PHANTOM ABDOMEN'] } };
let study = null;

export function setup() {
  study = phantomStudy(G, WHO, { description: 'AXIAL', studyDescription: 'PHANTOM ABDOMEN' });
}

const im = (page, cell) => page.evaluate((c) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent ?? null, cell);

/** Waits until every filled cell has drawn a frame at its current size. */
async function settled(page) {
  await page.waitForFunction(() => {
    const cells = [...document.querySelectorAll('.cell .viewport canvas')];
    const dpr = window.devicePixelRatio || 1;
    return cells.length > 0 && cells.every((c) => c.width === Math.round(c.clientWidth * dpr) && c.height === Math.round(c.clientHeight * dpr));
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
}

async function faults(page, what) {
  await settled(page);
  const reading = await page.evaluate(readScreen, { phantoms: { [WHO.id]: G } });
  const drawn = await page.evaluate(readDrawn, G);
  return { what, faults: [...screenFaults(reading, { patients: PATIENTS }), ...drawnFaults(drawn)], reading };
}

function assertClean({ what, faults, reading }) {
  const probes = reading.cells.flatMap((c) => (c.annotations ?? []).map((a) => `${c.index}:${a.label}`));
  assert.deepEqual(faults, [], `${what}: ${faults.join('\n')}\n  probes ${probes.join(' | ')}`);
}

/** The page point of a world point of a cell, through the cell's own worldToCanvas. */
const pagePoint = (page, cell, world) =>
  page.evaluate(
    ({ cell, world }) => {
      const element = document.querySelector(`.cell[data-cell="${cell}"] .viewport`);
      const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.element === element);
      const [x, y] = vp.worldToCanvas(world);
      const r = element.getBoundingClientRect();
      return { x: r.left + x, y: r.top + y };
    },
    { cell, world },
  );

const worldOf = (i, j, k) => [G.origin[0] + i * G.pixel, G.origin[1] + j * G.pixel, G.origin[2] + k * G.gap];
const ROD = (k) => worldOf(G.rod.ci, G.rod.cj, k);
const CUBE = (k) => worldOf((G.cube.i[0] + G.cube.i[1]) / 2, (G.cube.j[0] + G.cube.j[1]) / 2, k);

async function probeAt(page, cell, world) {
  const p = await pagePoint(page, cell, world);
  const before = await page.evaluate(() => window.clv.tools.annotation.state.getAllAnnotations().length);
  await page.mouse.click(p.x, p.y);
  await page.waitForFunction((n) => window.clv.tools.annotation.state.getAllAnnotations().length > n, before);
}

async function openPhantom(page, harnessUrl) {
  await page.setViewportSize({ width: 1000, height: 660 });
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clvApp.mountApp());
  await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
  await page.setInputFiles('input[data-testid=file-input]', study.files);
  await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/60' && document.querySelector('.cell[data-cell="1"] .im')?.textContent.startsWith('Im 1/20'), null, { timeout: 60000 });
  // Both cells at slice 30, where the cube is.
  for (const [cell, steps, text] of [[0, 30, 'Im 31/60'], [1, 10, 'Im 11/20']]) {
    const box = await page.locator(`.cell[data-cell="${cell}"] .viewport`).boundingBox();
    await page.mouse.click(box.x + 8, box.y + box.height - 8);
    for (let s = 0; s < steps; s++) await page.keyboard.press('ArrowDown');
    await page.waitForFunction(([c, t]) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent.startsWith(t), [cell, text]);
  }
}

const mprButton = (page) => page.locator('.tool-button', { hasText: /^MPR/ });

async function mprAnd3d(page) {
  await mprButton(page).click();
  await page.waitForFunction(() => /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? ''), null, { timeout: 60000 });
  await page.getByRole('radio', { name: '3D' }).click();
  await drawn3d(page);
  // And the view done making: until then the page is busy and a click waits on it.
  await page.waitForFunction(() => !document.querySelector('.mpr-header [role=radio][aria-busy]'), null, { timeout: 240000, polling: 500 });
}

const gridBack = (page) => page.waitForFunction(() => !document.querySelector('.mpr-view') && [0, 1].every((c) => document.querySelector(`.cell[data-cell="${c}"] .im`)), null, { timeout: 30000 });

export const tests = [
  {
    name: 'MPR, 3D, then Exit MPR: both cells draw the phantom under their cameras and probes; so do Reset, a new probe and a layout change',
    async run({ page, harnessUrl }) {
      await openPhantom(page, harnessUrl);
      await page.keyboard.press('u');
      // Cell 0 last, so MPR takes its series.
      await probeAt(page, 1, CUBE(30));
      await probeAt(page, 0, ROD(30));
      await probeAt(page, 0, CUBE(30));
      assertClean(await faults(page, 'before MPR'));

      await mprAnd3d(page);
      await page.locator('button', { hasText: 'Exit MPR' }).click({ timeout: 120000 });
      await gridBack(page);
      assert.deepEqual([await im(page, 0), await im(page, 1)], ['Im 31/60', 'Im 11/20 (No. 31)']);
      assertClean(await faults(page, 'after Exit MPR'));

      await probeAt(page, 1, ROD(30));
      assertClean(await faults(page, 'a new probe on the rod'));
      await page.keyboard.press('Home');
      assertClean(await faults(page, 'after Reset'));
      await page.getByRole('radio', { name: '2×2', exact: true }).click();
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 4);
      assertClean(await faults(page, 'in 2×2'));
      await page.getByRole('radio', { name: '1×2', exact: true }).click();
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 2);
      assertClean(await faults(page, 'back in 1×2'));
    },
  },
];
