// bench/open-folder: the desktop program handed a 300-slice 512x512 CT folder
// on its command line. From launch: the first paint, a working toolbar, the
// first image, the last file registered; next to the ceiling, the same files
// read and parsed with dicom-parser in one page (headless Chromium over a
// loopback server, no viewer).
//
//   node bench/open-folder.mjs [path/to/calvora] [slices]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep } from '../tests/shell/desktop.mjs';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const program = process.argv[2] || path.join(here, '..', 'build/src/app/calvora');
const slices = Number(process.argv[3] || 300);
const size = 512;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-folder-'));
const folder = path.join(root, 'CT');
fs.mkdirSync(folder);
const study = uid();
const series = uid();
for (let k = 0; k < slices; k++) {
  fs.writeFileSync(
    path.join(folder, `IM${String(k).padStart(4, '0')}`),
    ctSlice({ rows: size, columns: size, pixels: phantomPixels(size, k, slices), studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k] }),
  );
}
const names = fs.readdirSync(folder).sort();
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);

// The agreement is accepted in a first run, so the measured one starts as a
// user's everyday start does.
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-data-'));
const once = await Desktop.start(program, { dataHome });
await once.stop();
await sleep(500);

// The desktop program, polled from outside every 20 ms.
const app = await Desktop.start(program, { args: [folder], dataHome, acceptEula: false });
let desk;
try {
  const probe = async () => {
    try {
      return await app.run(async () => ({
        toolbar: !!document.querySelector('.toolbar button:not([disabled])'),
        first: document.documentElement.dataset.firstImage === 'shown',
        done: performance.getEntriesByName('clv-load-end').length > 0,
      }));
    } catch {
      return {};
    }
  };
  const seen = {};
  const end = Date.now() + 300000;
  // The first image is drawn after the last file is registered, so wait for both.
  while (!(seen.done && seen.first) && Date.now() < end) {
    const p = await probe();
    for (const k of ['toolbar', 'first', 'done']) if (p[k] && !seen[k]) seen[k] = Date.now() - app.launchedAt;
    await sleep(20);
  }
  const marks = await app.run(async () => {
    const at = (name) => {
      const e = performance.getEntriesByName(name)[0];
      return e ? performance.timeOrigin + e.startTime : null;
    };
    return { paint: at('clv-first-paint'), contentful: at('first-contentful-paint'), start: at('clv-load-start'), end: at('clv-load-end') };
  });
  desk = { ...seen, paint: marks.paint && marks.paint - app.launchedAt, end: marks.end && marks.end - app.launchedAt, start: marks.start && marks.start - app.launchedAt };
} finally {
  await app.stop();
}

// The ceiling: read and parse the same files in one page.
execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
const server = await serve(path.join(ui, 'dist-test'), { fixtures: root });
const browser = await launch();
let ceiling;
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/browser-tests/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  ceiling = await page.evaluate(async (urls) => {
    const clv = window.clv;
    const t = performance.now();
    let next = 0;
    let first = null;
    const worker = async () => {
      while (next < urls.length) {
        const b = await clv.fetchBytes(urls[next++]);
        clv.dicomParser.parseDicom(new Uint8Array(b));
        if (first === null) first = performance.now() - t;
      }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
    return { first, all: performance.now() - t };
  }, names.map((n) => `${server.url}/__fixtures/CT/${n}`));
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(dataHome, { recursive: true, force: true });
}

const ms = (v) => (v == null ? 'n/a' : v.toFixed(0));
report('launch to first paint', ms(desk.paint), 'ms');
report('launch to working toolbar', ms(desk.toolbar), 'ms');
report(`launch to first image (${slices} slices)`, ms(desk.first), 'ms');
report(`launch to last registered (${slices} slices)`, ms(desk.end ?? desk.done), 'ms');
report('load start to last registered', ms(desk.end - desk.start), 'ms');
report('read and parse all in one page (ceiling)', ms(ceiling.all), 'ms');
report('read and parse first file in one page', ms(ceiling.first), 'ms');
console.log(`ratio first image: ${((desk.first - desk.start) / ceiling.all).toFixed(2)}`);
console.log(`ratio last registered: ${((desk.end - desk.start) / ceiling.all).toFixed(2)}`);
