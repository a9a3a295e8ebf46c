// bench/close-reopen: memory given back. The desktop program, idle, then the
// same CT folder opened (handed over by a second start, as from a file
// manager), scrolled through and closed with Close All, ten times. After each
// Close All the program and its WebKit processes are weighed (PSS, summed from
// /proc/PID/smaps_rollup) once they have settled, and the web process alone;
// the figures beside them are the weights before the first opening, once the
// page has warmed its engine and codecs.
//
//   node bench/close-reopen.mjs [path/to/calvora] [slices] [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep, waitFor } from '../tests/shell/desktop.mjs';
import { writeCtFolder } from './ct-folder.mjs';
import { namedPss, treePss } from './process-memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.argv[2] || path.join(here, '..', 'build/src/app/calvora');
const slices = Number(process.argv[3] || 300);
const rounds = Number(process.argv[4] || 10);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-reopen-'));
const folder = path.join(root, 'CT');
const dataBytes = writeCtFolder(folder, slices);
const mb = (v) => (v / 1048576).toFixed(0);
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);

let driverPid;
const app = await Desktop.start(program, { onLaunch: (pid) => (driverPid = pid) });
const WEB_PROCESS = 'WebKitWebProces';
// The weights once nothing changes any more: the smallest of a few samples
// taken a while apart, after `wait` ms.
const settled = async (wait) => {
  await sleep(wait);
  let tree = Infinity;
  let web = Infinity;
  for (let i = 0; i < 5; i++) {
    tree = Math.min(tree, treePss(driverPid, { skip: 1 }));
    web = Math.min(web, namedPss(driverPid, WEB_PROCESS, { skip: 1 }));
    await sleep(400);
  }
  return { tree, web };
};
// The page warms its engine and decode workers once idle after start.
const WARM_MS = 15000;
const SETTLE_MS = 3000;

const openAndScroll = async () => {
  app.launch([folder]);
  await waitFor('the folder shown', () => app.run(async (n) => {
    const d = document.documentElement.dataset;
    return d.firstImage === 'shown' && performance.getEntriesByName('clv-load-end').length > n;
  }, loads), 120000);
  loads++;
  await app.run(async (count) => {
    const d = document.documentElement.dataset;
    const shown = () => Number(d.clvImagesShown ?? '0');
    const step = async (key) => {
      const before = shown();
      window.dispatchEvent(new KeyboardEvent('keydown', { code: key, key, bubbles: true }));
      const end = performance.now() + 2000;
      while (shown() === before && performance.now() < end) await new Promise((r) => requestAnimationFrame(r));
      return shown() !== before;
    };
    let down = 0;
    while (down < count - 1 && (await step('ArrowDown'))) down++;
  }, slices);
};

const closeAll = () => app.run(async () => {
  const button = [...document.querySelectorAll('.sb-foot button')].find((b) => b.textContent.includes('Close All'));
  button.click();
  const end = performance.now() + 10000;
  while (document.querySelector('.corner-overlay') && performance.now() < end) await new Promise((r) => setTimeout(r, 50));
});

let loads = 0;
const weights = [];
let before;
try {
  before = await settled(WARM_MS);
  for (let i = 0; i < rounds; i++) {
    await openAndScroll();
    if (i === 0) report('open and scrolled, first round (PSS)', mb(treePss(driverPid, { skip: 1 })), 'MB');
    await closeAll();
    weights.push(await settled(SETTLE_MS));
  }
} finally {
  await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}

report(`data (${slices} files)`, mb(dataBytes), 'MB');
report('idle before the first opening (PSS)', mb(before.tree), 'MB');
report('web process idle before the first opening (PSS)', mb(before.web), 'MB');
weights.forEach((w, i) => report(`after Close All, round ${i + 1} (PSS)`, `${mb(w.tree)} (web process ${mb(w.web)})`, 'MB'));
const last = weights[weights.length - 1];
report('growth after the first Close All', mb(weights[0].tree - before.tree), 'MB');
report(`growth after ${rounds} rounds`, mb(last.tree - before.tree), 'MB');
report(`web process growth after ${rounds} rounds`, mb(last.web - before.web), 'MB');
console.log(`ratio growth to data: ${((last.tree - before.tree) / dataBytes).toFixed(2)}`);
report('load average at the end', os.loadavg().map((v) => v.toFixed(1)).join(' '), '(1, 5, 15 min)');
