// bench/page-load: the page's image loader on a generated 300-slice 512×512 CT,
// uncompressed and JPEG-LS, in headless Chromium. From bytes in memory to the
// first rendered image and to all images registered, next to dicom-parser
// alone parsing the same files (the ratio is the loader's overhead); then the
// same with the engine warmed first, as the app warms it once idle after start
// (the cold pass also pays for the WebGL context and the shaders, which a user
// opening files in a started app does not wait for); then, in a page of its
// own, registration alone with no image shown beside it (the shown image's
// first draw shares the page's thread with registration). Each figure is the
// median of `rounds` fresh pages, each ratio the median of the rounds' own.
//
//   node bench/page-load.mjs [slices] [rounds]
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

const run = promisify(execFile);
const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const slices = Number(process.argv[2] || 300);
const rounds = Number(process.argv[3] || 3);
const size = 512;

execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });

const root = fs.mkdtempSync(path.join((await import('node:os')).tmpdir(), 'clv-bench-page-'));
fs.mkdirSync(path.join(root, 'raw'));
fs.mkdirSync(path.join(root, 'jls'));
const study = uid();
const series = uid();
for (let k = 0; k < slices; k++) {
  const px = phantomPixels(size, k, slices);
  fs.writeFileSync(
    path.join(root, 'raw', `IM${String(k).padStart(4, '0')}`),
    ctSlice({ rows: size, columns: size, pixels: px, studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k] }),
  );
}
const names = fs.readdirSync(path.join(root, 'raw')).sort();
for (let i = 0; i < names.length; i += 8) {
  await Promise.all(
    names.slice(i, i + 8).map((n) => run('dcmcjpls', ['+el', path.join(root, 'raw', n), path.join(root, 'jls', n)])),
  );
}

const server = await serve(path.join(ui, 'dist-test'), { fixtures: root });
const browser = await launch();
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
/**
 * Registers every file of `kind` on a fresh harness page, four at a time, next
 * to dicom-parser alone over the same bytes; with `showFirst` the first image
 * is shown meanwhile, as the viewer does; with `warm` the engine is warmed
 * first, as the app does once idle after start.
 */
async function registerAll(kind, showFirst, warm = false) {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/browser-tests/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  const r = await page.evaluate(
    async ({ urls, showFirst, warm }) => {
      const clv = window.clv;
      clv.initImaging();
      if (warm) await clv.warmImaging();
      const buffers = await Promise.all(urls.map((u) => clv.fetchBytes(u)));
      let t = performance.now();
      for (const b of buffers) clv.dicomParser.parseDicom(new Uint8Array(b));
      const parse = performance.now() - t;

      const seen = new Set();
      const isNew = (u) => (seen.has(u) ? false : (seen.add(u), true));
      let firstShown = null;
      t = performance.now();
      let next = 0;
      const worker = async () => {
        while (next < buffers.length) {
          const r = await clv.registerDicomFile({ data: buffers[next++] }, isNew);
          if (showFirst && r && typeof r === 'object' && !firstShown) {
            firstShown = clv.show(r.imageIds).then(() => performance.now() - t);
          }
        }
      };
      await Promise.all([worker(), worker(), worker(), worker()]);
      const all = performance.now() - t;
      return { parse, all, firstImage: firstShown ? await firstShown : null };
    },
    { urls: names.map((n) => `${server.url}/__fixtures/${kind}/${n}`), showFirst, warm },
  );
  await page.close();
  return r;
}

/** The median of each figure over `rounds` fresh pages; `ratio` the median of each round's registration over its parse. */
async function medianOfRounds(kind, showFirst, warm = false) {
  const runs = [];
  for (let i = 0; i < rounds; i++) runs.push(await registerAll(kind, showFirst, warm));
  const median = (values) => {
    const s = [...values].sort((a, b) => a - b);
    const mid = Math.floor(s.length / 2);
    return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  };
  return {
    parse: median(runs.map((r) => r.parse)),
    all: median(runs.map((r) => r.all)),
    firstImage: showFirst ? median(runs.map((r) => r.firstImage)) : null,
    ratio: median(runs.map((r) => r.all / r.parse)),
  };
}

const labelOf = (kind) => (kind === 'raw' ? 'uncompressed' : 'jpeg-ls');
try {
  for (const kind of ['raw', 'jls']) {
    const bytes = names.reduce((n, f) => n + fs.statSync(path.join(root, kind, f)).size, 0);
    const r = await medianOfRounds(kind, true);
    const label = labelOf(kind);
    report(`page-load ${label} files`, names.length, 'files');
    report(`page-load ${label} bytes`, bytes, 'bytes');
    report(`page-load ${label} first image`, r.firstImage.toFixed(1), 'ms');
    report(`page-load ${label} all registered`, r.all.toFixed(1), 'ms');
    report(`dicom-parser ${label} parse all`, r.parse.toFixed(1), 'ms');
    console.log(`ratio page-load ${label} all registered: ${r.ratio.toFixed(2)}`);
  }
  for (const kind of ['raw', 'jls']) {
    const r = await medianOfRounds(kind, true, true);
    const label = labelOf(kind);
    report(`page-load ${label} first image, engine warmed`, r.firstImage.toFixed(1), 'ms');
    report(`page-load ${label} all registered, engine warmed`, r.all.toFixed(1), 'ms');
    report(`dicom-parser ${label} parse all beside it, engine warmed`, r.parse.toFixed(1), 'ms');
    console.log(`ratio page-load ${label} all registered, engine warmed: ${r.ratio.toFixed(2)}`);
  }
  for (const kind of ['raw', 'jls']) {
    const r = await medianOfRounds(kind, false);
    const label = labelOf(kind);
    report(`page-load ${label} registered alone`, r.all.toFixed(1), 'ms');
    report(`dicom-parser ${label} parse all beside it`, r.parse.toFixed(1), 'ms');
    console.log(`ratio page-load ${label} registered alone: ${r.ratio.toFixed(2)}`);
  }
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
