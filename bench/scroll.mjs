// bench/scroll: images drawn per second while scrolling a generated 300-slice
// 512×512 CT in the viewer page, next to a bare cornerstone3D stack viewport
// scrolling the same images at the same cell size with the viewer closed.
// - Headless Chromium: the viewer page in one cell and in a 2×2 layout whose
//   other cells follow by Sync view; the bare viewport on the test harness page.
// - WebKitGTK (with a built program, Xvfb, WebKitWebDriver and WebKitGTK's
//   MiniBrowser): the desktop program handed the folder, in one cell and in a
//   2×2 layout with Sync view as in Chromium; the bare viewport on the harness
//   page in MiniBrowser at each cell size, after the program has quit.
//
// Both are driven from inside their page, one step per animation frame: the
// viewer by a wheel event dispatched on the cell's viewport element (it goes
// through the cell's own wheel handling to the stack scroll tool), the bare
// viewport by its own scroll call. A warm pass down loads every image; the pass
// back up is timed.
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
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const size = 512;

execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });

// Under $HOME: the desktop program's file plugin reaches only there.
const root = fs.mkdtempSync(path.join(os.homedir(), '.clv-bench-scroll-'));
const ctDir = path.join(root, 'ct');
fs.mkdirSync(ctDir);
const study = uid();
const series = uid();
const who = { name: 'BENCH^SCROLL', id: '0009999' };
for (let k = 0; k < slices; k++) {
  fs.writeFileSync(
    path.join(ctDir, `IM${String(k).padStart(4, '0')}`),
    ctSlice({ rows: size, columns: size, pixels: phantomPixels(size, k, slices), studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k], who }),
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
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
report('slices', files.length, 'files');

/**
 * Runs in the page: a pass down from the first image that waits for each image
 * (warm), then a timed pass back up, one step per animation frame. `step(dir)` moves the scrolled cell,
 * `index()` reads its image index; images drawn are counted on `counted`.
 */
async function passes({ n, wheelOn, counted, reference }) {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  let step;
  let index;
  if (reference) {
    step = (dir) => window.__vp.scroll(dir, true, false);
    index = () => window.__vp.getCurrentImageIdIndex();
  } else {
    const el = document.querySelector(wheelOn);
    const r = el.getBoundingClientRect();
    const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    // The fields of one notch of a real wheel in Chromium: the stack scroll tool
    // reads its direction from the legacy wheelDeltaY, which a synthetic event
    // otherwise gives the sign of deltaY.
    const notch = (dir) => ({ deltaY: 100 * dir, wheelDeltaY: -120 * dir, deltaMode: 0, bubbles: true, cancelable: true, ...at });
    step = (dir) => el.dispatchEvent(new WheelEvent('wheel', notch(dir)));
    const im = el.closest('.cell').querySelector('.im');
    index = () => {
      const m = /^Im (\d+)\//.exec(im?.textContent ?? '');
      return m ? Number(m[1]) - 1 : -1;
    };
  }
  const els = counted.map((s) => document.querySelector(s));
  const drawn = els.map(() => 0);
  let last = 0;
  els.forEach((e, i) =>
    e.addEventListener('CORNERSTONE_IMAGE_RENDERED', () => {
      drawn[i]++;
      last = performance.now();
    }),
  );
  const out = {};
  for (const dir of [1, -1]) {
    const want = dir > 0 ? n - 1 : 0;
    if (index() !== n - 1 - want) throw new Error(`pass starts at ${index()}, not ${n - 1 - want}`);
    for (let i = 0; i < drawn.length; i++) drawn[i] = 0;
    await frame();
    const t0 = performance.now();
    for (let i = 0; i < n - 1; i++) {
      step(dir);
      await frame();
      // The warm pass waits for each image, so that every one is loaded and decoded.
      while (dir > 0 && index() !== i + 1) await frame();
    }
    const deadline = performance.now() + 60000;
    while (index() !== want) {
      if (performance.now() > deadline) throw new Error(`scrolling stopped at image ${index()}, not ${want}`);
      await frame();
    }
    await frame();
    await frame();
    const ms = last - t0;
    out[dir > 0 ? 'warm' : 'timed'] = { ms, drawn: [...drawn], fps: (drawn[0] / ms) * 1000 };
  }
  return out.timed;
}

/** Runs in the harness page: the slices registered and shown in a bare stack viewport of w × h. */
async function showReference({ urls, w, h }) {
  Object.assign(document.getElementById('vp').style, { width: `${w}px`, height: `${h}px` });
  const clv = window.clv;
  clv.initImaging();
  const seen = new Set();
  const records = [];
  for (const u of urls) {
    const rec = await clv.registerDicomFile({ data: await clv.fetchBytes(u) }, (s) => (seen.has(s) ? false : (seen.add(s), true)));
    if (rec && typeof rec === 'object') records.push(rec);
  }
  window.__vp = await clv.show(clv.groupStudies(records, [])[0].series[0].imageIds, 0);
}

const cell = (i) => `.cell[data-cell="${i}"] .viewport`;
const harness = await serve(path.join(ui, 'dist-test'), { fixtures: ctDir });
const urls = files.map((f) => `${harness.url}/__fixtures/${path.basename(f)}`);
const fps = (r) => r.fps.toFixed(1);
const ratio = (name, a, b) => console.log(`ratio ${name}: ${(a.fps / b.fps).toFixed(2)}`);
try {
  // Headless Chromium.
  const server = await serve(path.join(ui, 'dist'));
  const browser = await launch();
  let one;
  let four;
  const boxes = {};
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
    await page.setInputFiles('input[data-testid=file-input]', [...files, ...extra]);
    await page.click('.sb-layouts button[aria-label="1"]', { timeout: 300000 });
    await page.waitForFunction((n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, slices, { timeout: 300000 });
    const boxOf = async (i) => {
      const b = await page.locator(cell(i)).boundingBox();
      return { w: Math.round(b.width), h: Math.round(b.height) };
    };
    boxes.one = await boxOf(0);
    one = await page.evaluate(passes, { n: slices, wheelOn: cell(0), counted: [cell(0)] });

    await page.click('.sb-layouts button[aria-label="2×2"]');
    await page.waitForFunction(() => document.querySelectorAll('.cell .im').length === 4, null, { timeout: 60000 });
    await page.click('button:has-text("Sync view")');
    await page.waitForSelector('button[aria-pressed="true"]:has-text("Sync view")');
    boxes.four = await boxOf(0);
    four = await page.evaluate(passes, { n: slices, wheelOn: cell(0), counted: [0, 1, 2, 3].map(cell) });
    await page.close();

    // The reference at each of the two cell sizes, the viewer's page closed.
    const ref = {};
    for (const [key, box] of Object.entries(boxes)) {
      const p = await browser.context.newPage();
      await p.setViewportSize({ width: 1200, height: 900 });
      await p.goto(`${harness.url}/browser-tests/harness/index.html`);
      await p.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await p.evaluate(showReference, { urls, ...box });
      ref[key] = await p.evaluate(passes, { n: slices, counted: ['#vp'], reference: true });
      await p.close();
    }
    report(`chromium scroll 1x1 viewer (${boxes.one.w}x${boxes.one.h})`, fps(one), 'fps');
    report(`chromium scroll bare viewport (${boxes.one.w}x${boxes.one.h})`, fps(ref.one), 'fps');
    report(`chromium scroll 2x2 viewer, Sync view (${boxes.four.w}x${boxes.four.h})`, fps(four), 'fps');
    report('chromium scroll 2x2 viewer, images drawn in all cells', ((four.drawn.reduce((a, b) => a + b, 0) / four.ms) * 1000).toFixed(1), 'images/s');
    report(`chromium scroll bare viewport (${boxes.four.w}x${boxes.four.h})`, fps(ref.four), 'fps');
    ratio('chromium scroll 1x1', one, ref.one);
    ratio('chromium scroll 2x2', four, ref.four);
  } finally {
    await browser.close();
    await server.close();
  }

  // WebKitGTK: the desktop program, then the bare viewport in MiniBrowser.
  const has = (tool) => spawnSync('which', [tool]).status === 0;
  if (!(fs.existsSync(program) && fs.existsSync(miniBrowser) && has('Xvfb') && has('WebKitWebDriver'))) {
    console.log('webkitgtk: skipped (needs a built program, MiniBrowser, Xvfb and WebKitWebDriver)');
  } else {
    const { Desktop, waitFor } = await import('../tests/shell/desktop.mjs');
    let one;
    let four;
    const boxes = {};
    // The agreement is accepted in a first run, so the folder is opened at start.
    const dataHome = path.join(root, 'data');
    await (await Desktop.start(program, { dataHome })).stop();
    const boxOf = (app, i) =>
      app.run(async (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { w: Math.round(r.width), h: Math.round(r.height) };
      }, cell(i));
    let app = await Desktop.start(program, { args: [ctDir], dataHome, acceptEula: false });
    try {
      await app.ready();
      await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 300000);
      await app.run(async () => document.querySelector('.sb-layouts button[aria-label="1"]')?.click());
      await waitFor(
        'the series in one cell',
        () => app.run(async (n) => document.querySelectorAll('.cell').length === 1 && document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, slices),
        300000,
      );
      boxes.one = await boxOf(app, 0);
      one = await app.run(String(passes), { n: slices, wheelOn: cell(0), counted: [cell(0)] });
    } finally {
      await app.stop();
    }
    // 2×2 with Sync view: the program handed the other series too; the cell that shows the CT is scrolled.
    app = await Desktop.start(program, { args: [ctDir, ...extra], dataHome, acceptEula: false });
    try {
      await app.ready();
      await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 300000);
      await app.run(async () => document.querySelector('.sb-layouts button[aria-label="2×2"]')?.click());
      const at = await waitFor(
        'four cells with images, one the whole CT',
        () =>
          app.run(async (n) => {
            const ims = [...document.querySelectorAll('.cell .im')];
            const i = ims.findIndex((e) => e.textContent === `Im 1/${n}`);
            return ims.length === 4 && i >= 0 ? { i: Number(ims[i].closest('.cell').dataset.cell) } : null;
          }, slices),
        300000,
      );
      await app.run(async () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Sync view'))?.click());
      await waitFor('Sync view on', () => app.run(async () => [...document.querySelectorAll('button[aria-pressed="true"]')].some((b) => b.textContent.includes('Sync view'))), 60000);
      boxes.four = await boxOf(app, at.i);
      const order = [at.i, ...[0, 1, 2, 3].filter((k) => k !== at.i)];
      four = await app.run(String(passes), { n: slices, wheelOn: cell(at.i), counted: order.map(cell) });
    } finally {
      await app.stop();
    }
    // The reference at each of the two cell sizes.
    const bare = {};
    for (const [key, box] of Object.entries(boxes)) {
      const mini = await Desktop.start(miniBrowser, { acceptEula: false });
      try {
        await mini.navigate(`${harness.url}/browser-tests/harness/index.html`);
        await waitFor('the harness', () => mini.run(async () => document.documentElement.dataset.ready === '1'), 60000);
        await mini.run(String(showReference), { urls, ...box });
        bare[key] = await mini.run(String(passes), { n: slices, counted: ['#vp'], reference: true });
      } finally {
        await mini.stop();
      }
    }
    report(`webkitgtk scroll 1x1 desktop program (${boxes.one.w}x${boxes.one.h})`, fps(one), 'fps');
    report(`webkitgtk scroll bare viewport (${boxes.one.w}x${boxes.one.h})`, fps(bare.one), 'fps');
    report(`webkitgtk scroll 2x2 desktop program, Sync view (${boxes.four.w}x${boxes.four.h})`, fps(four), 'fps');
    report('webkitgtk scroll 2x2 desktop program, images drawn in all cells', ((four.drawn.reduce((a, b) => a + b, 0) / four.ms) * 1000).toFixed(1), 'images/s');
    report(`webkitgtk scroll bare viewport (${boxes.four.w}x${boxes.four.h})`, fps(bare.four), 'fps');
    ratio('webkitgtk scroll 1x1', one, bare.one);
    ratio('webkitgtk scroll 2x2', four, bare.four);
  }
} finally {
  await harness.close();
  fs.rmSync(root, { recursive: true, force: true });
}
