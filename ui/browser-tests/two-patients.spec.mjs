// Two patients loaded at once, in the real window with real cornerstone3D
// viewports: whichever way they come (two folders at start, one folder that
// holds both as a disc does, both handed to a running empty window, a drop of
// both files), every cell shows the shown patient's images, and her own
// second series fills the second cell. Judged from the screen: the cells'
// corner texts and tags, the study bar's series and the status bar.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { PEOPLE, SERIES, readTwoPatients, twoPatientFaults } from './patientRule.mjs';
import { installScreenShell } from './screenShell.mjs';

const files = { A: [], B: [] };

export async function setup({ fixtures }) {
  for (const key of Object.keys(PEOPLE)) {
    const { shown, ...who } = PEOPLE[key];
    const study = uid();
    SERIES.forEach(([what, n], s) => {
      const series = uid();
      for (let i = 0; i < n; i++) {
        const name = `two-${key}-${what}-${i + 1}.dcm`;
        const buffer = ctSlice({ studyUid: study, seriesUid: series, seriesNumber: s + 1, instanceNumber: i + 1, position: [0, 0, i * 2], seriesDescription: `${key}-${what}`, who });
        fs.writeFileSync(path.join(fixtures, name), buffer);
        files[key].push({ name, buffer });
      }
    });
  }
}

/** A disc's listing: the patients' files taken in turn, B's first. */
const interleaved = () => files.B.flatMap((f, i) => [f, files.A[i]]).concat(files.A.slice(files.B.length)).filter(Boolean);

const shellConfig = (fixtureUrl) => ({
  fixtureUrl,
  folders: {
    '/a': files.A.map((f) => f.name),
    '/b': files.B.map((f) => f.name),
    '/both': interleaved().map((f) => f.name),
  },
  pacs: {},
  series: {},
  images: {},
});

/** Waits for the load's end (its status) and two filled cells, then judges the screen. */
async function judge(page, way, hideNames) {
  await page.waitForFunction(
    () => /มีคนไข้อีก/.test(document.querySelector('.status-message')?.textContent ?? '') && document.querySelectorAll('.cell .im').length >= 2,
    null,
    { timeout: 60000 },
  );
  // A render behind the state settles within a few frames.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));
  const screen = await page.evaluate(readTwoPatients);
  const faults = twoPatientFaults(screen, hideNames);
  assert.deepEqual(faults, [], `${way}${hideNames ? ', hide-name on' : ''}:\n${JSON.stringify(screen, null, 1)}`);
}

const hideNamesOn = (page) => page.keyboard.press('h');

export const tests = [
  {
    name: 'two patients loaded at once, every way they come: each cell shows the shown patient, her second series beside her CT, with and without hide-name',
    async run({ page, harnessUrl, baseUrl, fixtureUrl, errors }) {
      const ways = [
        { name: 'two folders at start', atStart: ['/a', '/b'] },
        { name: 'one folder holding both', paths: ['/both'], hideNames: true },
        { name: 'both handed to a running empty window', paths: ['/b', '/a'] },
        { name: 'both folders handed over, hide-name on', paths: ['/a', '/b'], hideNames: true },
      ];
      for (const way of ways) {
        await page.setViewportSize({ width: 1000, height: 660 });
        await page.addInitScript(installScreenShell, shellConfig(fixtureUrl));
        await page.goto(harnessUrl);
        await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
        if (way.atStart) await page.evaluate((p) => window.__shell.open(p), way.atStart);
        await page.evaluate(() => window.clvApp.mountApp());
        await page.waitForFunction(() => !!document.querySelector('.toolbar'));
        if (way.hideNames) await hideNamesOn(page);
        if (way.paths) await page.evaluate((p) => window.__shell.open(p), way.paths);
        await judge(page, way.name, !!way.hideNames);
      }
      // A drop of both patients' files on the page outside the application.
      for (const hideNames of [false, true]) {
        await page.goto(`${baseUrl}/index.html`);
        await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
        if (hideNames) await hideNamesOn(page);
        const list = interleaved().map((f) => ({ name: f.name, mimeType: 'application/dicom', buffer: f.buffer }));
        await page.setInputFiles('input[data-testid=file-input]', list);
        await judge(page, 'a drop of both files', hideNames);
      }
      assert.deepEqual(errors, []);
    },
  },
];
