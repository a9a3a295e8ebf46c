// bench/scroll: frames per second while scrolling a generated 300-slice 512×512
// CT in the viewer page (one cell, and a 2×2 layout whose other cells follow by
// the in-window slice sync) in headless Chromium, next to a bare cornerstone3D
// stack viewport scrolling the same images one step per animation frame (the
// viewer is driven by wheel input through the browser's input pipeline, so the
// ratio holds the viewer's overhead and that of delivering input).
// With a built desktop program (Xvfb, WebKitWebDriver) it also times the first image after
// the program is handed the folder, next to DCMTK's dcmdump reading the files.
//
//   node bench/scroll.mjs [slices] [path/to/calvora]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const slices = Number(process.argv[2] || 300);
const program = process.argv[3] || path.join(here, '..', 'build', 'src', 'app', 'calvora');
const size = 512;

execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-scroll-'));
const ctDir = path.join(root, 'ct');
fs.mkdirSync(ctDir);
const study = uid();
const series = uid();
const who = { name: 'BENCH^SCROLL', id: '0009999' };
for (let k = 0; k < slices; k++) {
  const px = phantomPixels(size, k, slices);
  fs.writeFileSync(
    path.join(ctDir, `IM${String(k).padStart(4, '0')}`),
    ctSlice({ rows: size, columns: size, pixels: px, studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k], who }),
  );
}
// Three short series of the same study for the other cells of the 2×2 layout.
const extra = [];
for (let s = 0; s < 3; s++) {
  const su = uid();
  for (let k = 0; k < 20; k++) {
    const f = path.join(root, `S${s}-${k}`);
    fs.writeFileSync(
      f,
      ctSlice({ rows: 256, columns: 256, studyUid: study, seriesUid: su, seriesNumber: s + 2, instanceNumber: k + 1, position: [-180, -180, k * 15], who }),
    );
    extra.push(f);
  }
}
const files = fs.readdirSync(ctDir).sort().map((f) => path.join(ctDir, f));
const bytes = files.reduce((n, f) => n + fs.statSync(f).size, 0);
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
report('files', files.length, 'files');
report('bytes', bytes, 'bytes');

// Both pages are driven alike, by real wheel input over the viewport: one pass
// down warms the image cache, a second pass up is timed; frames are images drawn.
async function timeWheelScroll(page, selector, currentIndex) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate((sel) => {
    window.__drawn = 0;
    document.querySelector(sel).addEventListener('CORNERSTONE_IMAGE_RENDERED', () => window.__drawn++);
  }, selector);
  const result = {};
  for (const pass of ['warm', 'timed']) {
    const down = pass === 'warm';
    await page.evaluate(() => {
      window.__drawn = 0;
      window.__t0 = performance.now();
    });
    for (let i = 0; i < slices - 1; i++) await page.mouse.wheel(0, down ? 100 : -100);
    const want = down ? slices - 1 : 0;
    const reached = new Function('want', `return (${currentIndex.toString()})() === want;`);
    await page.waitForFunction(reached, want, { timeout: 120000, polling: 'raf' });
    const r = await page.evaluate(() => ({ drawn: window.__drawn, ms: performance.now() - window.__t0 }));
    Object.assign(result, { fps: (r.drawn / r.ms) * 1000, ...r });
  }
  return result;
}

const server = await serve(path.join(ui, 'dist'));
const harness = await serve(path.join(ui, 'dist-test'), { fixtures: ctDir });
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.goto(`${server.url}/index.html`);
  await page.click('button[title="1 ช่อง"]');
  await page.setInputFiles('input[data-testid=file-input]', [...files, ...extra]);
  await page.waitForFunction((n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, slices, { timeout: 300000 });
  const viewerIndex = () => {
    const m = /^Im (\d+)\//.exec(document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? '');
    return m ? Number(m[1]) - 1 : -1;
  };
  const one = await timeWheelScroll(page, '.cell[data-cell="0"] .viewport', viewerIndex);
  const cellBox = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
  report('scroll 1x1 viewer', one.fps.toFixed(1), 'fps');

  await page.click('button[title^="4 ช่อง"]');
  await page.waitForFunction(() => document.querySelectorAll('.cell .im').length === 4, null, { timeout: 60000 });
  await page.click('button:has-text("Sync scroll")');
  const four = await timeWheelScroll(page, '.cell[data-cell="0"] .viewport', viewerIndex);
  report('scroll 2x2 viewer', four.fps.toFixed(1), 'fps');

  // The reference: a bare stack viewport of the imaging engine, same images, same
  // steps, same cell size, with the viewer's page closed so it costs nothing.
  await page.close();
  const ref = await browser.context.newPage();
  await ref.setViewportSize({ width: 1200, height: 900 });
  await ref.goto(`${harness.url}/browser-tests/harness/index.html`);
  await ref.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await ref.evaluate(async ({ urls, w, h }) => {
    // The same canvas size as the viewer's single cell.
    Object.assign(document.getElementById('vp').style, { width: `${w}px`, height: `${h}px` });
    const clv = window.clv;
    clv.initImaging();
    const seen = new Set();
    const records = [];
    for (const u of urls) {
      const rec = await clv.registerDicomFile({ data: await clv.fetchBytes(u) }, (s) => (seen.has(s) ? false : (seen.add(s), true)));
      if (rec && typeof rec === 'object') records.push(rec);
    }
    const ids = clv.groupStudies(records, [])[0].series[0].imageIds;
    const vp = await clv.show(ids, 0);
    window.__vp = vp;
    // Decoded once before timing, as the viewer's warm pass does.
    await Promise.all(ids.map((id) => clv.imageLoader.loadAndCacheImage(id)));
    window.__ids = ids;
  }, { urls: files.map((f) => `${harness.url}/__fixtures/${path.basename(f)}`), w: Math.round(cellBox.width), h: Math.round(cellBox.height) });
  const r = await ref.evaluate(async () => {
    const vp = window.__vp;
    const n = window.__ids.length;
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    let drawn = 0;
    vp.element.addEventListener('CORNERSTONE_IMAGE_RENDERED', () => drawn++);
    const t = performance.now();
    for (let i = 0; i < n - 1; i++) {
      vp.scroll(1, false);
      await frame();
    }
    while (vp.getCurrentImageIdIndex() !== n - 1) await frame();
    const ms = performance.now() - t;
    return { fps: (drawn / ms) * 1000 };
  });
  report('scroll bare viewport', r.fps.toFixed(1), 'fps');
  report('ratio scroll 1x1 viewer', (one.fps / r.fps).toFixed(2), '');
  report('ratio scroll 2x2 viewer', (four.fps / r.fps).toFixed(2), '');
} finally {
  await browser.close();
  await server.close();
  await harness.close();
}

// Time to first image through the real back end: the desktop program handed the folder.
const has = (tool) => spawnSync('which', [tool]).status === 0;
if (fs.existsSync(program) && has('Xvfb') && has('WebKitWebDriver')) {
  const { Desktop } = await import('../tests/shell/desktop.mjs');
  const home = fs.mkdtempSync(path.join(os.homedir(), '.clv-bench-scroll-'));
  const folder = path.join(home, 'ct');
  fs.cpSync(ctDir, folder, { recursive: true });
  const t0 = Date.now();
  const app = await Desktop.start(program, { args: [folder] });
  try {
    await app.ready();
    const r = await app.run(async () => {
      while (document.documentElement.dataset.firstImage !== 'shown') await new Promise((res) => setTimeout(res, 20));
      const start = performance.getEntriesByName('clv-load-start')[0]?.startTime ?? 0;
      return performance.now() - start;
    });
    report('first image after handing over the folder', Math.round(r), 'ms');
    report('program start to first image', Date.now() - t0, 'ms');
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
  let t = Date.now();
  execFileSync('dcmdump', ['-q', '+F', ...files.map((f) => f)], { stdio: 'ignore', maxBuffer: 1 << 30 });
  const dump = Date.now() - t;
  report('dcmdump reading the folder', dump, 'ms');
} else {
  console.log('first image through the back end: skipped (needs a built program, Xvfb and WebKitWebDriver)');
}
fs.rmSync(root, { recursive: true, force: true });
