// bench/open-folder: the desktop program handed a 300-slice 512x512 CT folder
// on its command line. From launch: the first paint, a working toolbar, the
// first image, the last file registered; next to the ceiling, the same files
// read and parsed with dicom-parser in one page (headless Chromium over a
// loopback server, no viewer). Launch to first paint stands beside a bare
// WebKitGTK window (bench/bare-webview.c, started by the driver the same way)
// loading a local page that marks its first frame alike. Peak memory (PSS and
// RSS of the program and its WebKit processes, sampled every 50 ms from launch
// until the series has been scrolled through) stands beside the data's size;
// the WebDriver is a process of its own and is not counted, its automation
// session inside the program and its web process is. The first image is also
// timed against aeskulap (Debian's package, when installed) handed the same
// files on its command line, from its launch to its image's first pixels on
// the screen; medians of three runs each, taken in turn. The desktop program
// is timed that way too (no driver polling its page), beside the driver's
// view of its own mark.
//
//   node bench/open-folder.mjs [path/to/calvora] [slices]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep, waitFor } from '../tests/shell/desktop.mjs';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { sampleTree } from './process-memory.mjs';
import { writeCtFolder } from './ct-folder.mjs';
import { AESKULAP, aeskulapOnFreshScreen, buildGrabber, loadAverage as load, median, onFreshScreen } from './first-pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const program = process.argv[2] || path.join(here, '..', 'build/src/app/calvora');
const slices = Number(process.argv[3] || 300);
const size = 512;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-folder-'));
const folder = path.join(root, 'CT');
writeCtFolder(folder, slices, size);
const names = fs.readdirSync(folder).sort();
const dataBytes = names.reduce((n, name) => n + fs.statSync(path.join(folder, name)).size, 0);
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);

// The agreement is accepted in a first run, so the measured one starts as a
// user's everyday start does.
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-data-'));
const once = await Desktop.start(program, { dataHome });
await once.stop();
await sleep(500);

// The reference: a bare window loading a local page, its first frame marked
// as the viewer's page marks its own.
const bare = path.join(root, 'bare-webview');
execFileSync('sh', ['-c', `cc -O2 -o "${bare}" "${path.join(here, 'bare-webview.c')}" $(pkg-config --cflags --libs webkit2gtk-4.1)`], { stdio: 'inherit' });
const bareIndex = path.join(root, 'bare.html');
fs.writeFileSync(
  bareIndex,
  `<!doctype html><html><head><meta charset="utf-8"><style>html, body { margin: 0; height: 100%; background: #000; }</style>
<script>requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('clv-first-paint')));</script></head><body></body></html>`,
);
const ref = await Desktop.start(bare, { args: [`file://${bareIndex}`], dataHome, acceptEula: false });
let refPaint;
try {
  const at = await waitFor('the bare page\'s first frame', async () => {
    try {
      return await ref.run(async () => {
        const e = performance.getEntriesByName('clv-first-paint')[0];
        return e ? performance.timeOrigin + e.startTime : null;
      });
    } catch {
      return null;
    }
  });
  refPaint = at - ref.launchedAt;
} finally {
  await ref.stop();
}
await sleep(500);

// The desktop program, polled from outside every 20 ms. The first run also
// samples its memory from launch and scrolls through the series.
async function runOurs(full) {
  let memory;
  const app = await Desktop.start(program, {
    args: [folder],
    dataHome,
    acceptEula: false,
    onLaunch: (driverPid) => (memory = full ? sampleTree(driverPid, { skip: 1 }) : null),
  });
  let desk;
  let peak;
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
      return { paint: at('clv-first-paint'), start: at('clv-load-start'), end: at('clv-load-end') };
    });
    desk = { ...seen, paint: marks.paint && marks.paint - app.launchedAt, end: marks.end && marks.end - app.launchedAt, start: marks.start && marks.start - app.launchedAt };
    if (!full) return desk;
    // Through the whole series with the viewer's own keys, each step waiting
    // for its image: down to the last slice, then up to the first if the
    // series did not open on it.
    desk.scroll = await app.run(async (count) => {
      const d = document.documentElement.dataset;
      const shown = () => Number(d.clvImagesShown ?? '0');
      const step = async (key) => {
        const before = shown();
        window.dispatchEvent(new KeyboardEvent('keydown', { code: key, key, bubbles: true }));
        const end = performance.now() + 2000;
        while (shown() === before && performance.now() < end) await new Promise((r) => requestAnimationFrame(r));
        return shown() !== before;
      };
      const t = performance.now();
      let down = 0;
      while (down < count - 1 && (await step('ArrowDown'))) down++;
      let up = 0;
      if (down < count - 1) while (up < count - 1 && (await step('ArrowUp'))) up++;
      return { steps: down + up, covered: Math.max(down, up) + 1, ms: performance.now() - t };
    }, slices);
    await sleep(1000);
  } finally {
    peak = await memory?.stop();
    await app.stop();
  }
  return { ...desk, peak };
}

// The peer viewer (Debian's aeskulap) handed the same files on its command
// line, on a screen of its own, timed from its start to the first grab of the
// screen that holds the image (bench/first-pixels.c).
const grabber = buildGrabber(root);
const runAeskulap = () => aeskulapOnFreshScreen(grabber, names.map((n) => path.join(folder, n)));

// The desktop program timed as aeskulap is: started on a screen and session
// bus of its own (no driver, no automation), from its start to the first grab
// of the screen that holds the image.
const runOursOnScreen = () => onFreshScreen(grabber, [program, folder], { XDG_DATA_HOME: dataHome });

const RUNS = 3;
const peer = fs.existsSync(AESKULAP);
const loadBefore = load();
const ours = [];
const oursOnScreen = [];
const theirs = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await runOurs(i === 0));
  await sleep(500);
  oursOnScreen.push(await runOursOnScreen());
  await sleep(500);
  if (peer) theirs.push(await runAeskulap());
}
const loadAfter = load();
const desk = ours[0];
const peak = desk.peak;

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
const mb = (v) => (v / 1048576).toFixed(0);
report('launch to first paint', ms(desk.paint), 'ms');
report('launch to first paint, bare WebKitGTK window (reference)', ms(refPaint), 'ms');
console.log(`ratio first paint: ${(desk.paint / refPaint).toFixed(2)}`);
report('launch to working toolbar', ms(desk.toolbar), 'ms');
report(`load average during the runs`, `${loadBefore} / ${loadAfter}`, '');
report(`launch to first image (${slices} slices, median of ${RUNS})`, ms(median(ours.map((o) => o.first))), 'ms');
if (peer) {
  report(`launch to first image, aeskulap (reference, median of ${RUNS})`, ms(median(theirs)), 'ms');
    const a = median(ours.map((o) => o.first));
  const b = median(theirs);
  console.log(`ratio first image vs aeskulap: ${a != null && b ? (a / b).toFixed(2) : 'n/a'}`);
} else {
  console.log(`launch to first image, aeskulap: skipped (${AESKULAP} is not installed: apt-get install aeskulap)`);
}
report(`  each run, ours`, ours.map((o) => ms(o.first)).join(' '), 'ms');
if (peer) report(`  each run, aeskulap`, theirs.map(ms).join(' '), 'ms');
report(`launch to first image pixels on the screen, ours (timed as aeskulap is, median of ${RUNS})`, ms(median(oursOnScreen)), 'ms');
report(`  each run, ours on the screen`, oursOnScreen.map(ms).join(' '), 'ms');
if (peer) {
  const a = median(oursOnScreen);
  const b = median(theirs);
  console.log(`ratio first image pixels vs aeskulap: ${a != null && b ? (a / b).toFixed(2) : 'n/a'}`);
}
report(`launch to last registered (${slices} slices)`, ms(desk.end ?? desk.done), 'ms');
report('load start to last registered', ms(desk.end - desk.start), 'ms');
report('read and parse all in one page (ceiling)', ms(ceiling.all), 'ms');
report('read and parse first file in one page', ms(ceiling.first), 'ms');
console.log(`ratio first image: ${((desk.first - desk.start) / ceiling.all).toFixed(2)}`);
console.log(`ratio last registered: ${((desk.end - desk.start) / ceiling.all).toFixed(2)}`);
report(`scrolled through (${desk.scroll.covered} of ${slices} slices, ${desk.scroll.steps} steps)`, ms(desk.scroll.ms), 'ms');
report(`data (${slices} files)`, mb(dataBytes), 'MB');
report('peak memory, program and its WebKit processes (PSS)', mb(peak.pss), 'MB');
report('peak memory, program and its WebKit processes (RSS sum)', mb(peak.peakRss), 'MB');
for (const m of peak.members) report(`  at the peak (${(peak.at / 1000).toFixed(1)} s): ${m.comm} ${m.pid} PSS`, mb(m.pss), 'MB');
console.log(`ratio peak memory: ${(peak.pss / dataBytes).toFixed(2)}`);
