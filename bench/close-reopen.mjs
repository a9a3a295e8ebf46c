// bench/close-reopen: memory given back. The desktop program, idle, then the
// same CT folder opened (handed over by a second start, as from a file
// manager), scrolled through and closed with Close All, ten times. After each
// Close All the program and its WebKit processes are weighed (PSS, summed from
// /proc/PID/smaps_rollup) once they have settled; the figure beside each is
// the weight before the first opening.
//
//   node bench/close-reopen.mjs [path/to/calvora] [slices] [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep, waitFor } from '../tests/shell/desktop.mjs';
import { writeCtFolder } from './ct-folder.mjs';
import { treePss } from './process-memory.mjs';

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
// The weight once nothing changes any more: the smallest of a few samples
// taken a while apart, after the engine has had time to collect its garbage.
const settled = async () => {
  await sleep(3000);
  let least = Infinity;
  for (let i = 0; i < 5; i++) {
    least = Math.min(least, treePss(driverPid, { skip: 1 }));
    await sleep(400);
  }
  return least;
};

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
  before = await settled();
  for (let i = 0; i < rounds; i++) {
    await openAndScroll();
    if (i === 0) report('open and scrolled, first round (PSS)', mb(treePss(driverPid, { skip: 1 })), 'MB');
    await closeAll();
    weights.push(await settled());
  }
} finally {
  await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}

report(`data (${slices} files)`, mb(dataBytes), 'MB');
report('idle before the first opening (PSS)', mb(before), 'MB');
weights.forEach((w, i) => report(`after Close All, round ${i + 1} (PSS)`, mb(w), 'MB'));
report('growth after the first Close All', mb(weights[0] - before), 'MB');
report(`growth after ${rounds} rounds`, mb(weights[weights.length - 1] - before), 'MB');
console.log(`ratio growth to data: ${((weights[weights.length - 1] - before) / dataBytes).toFixed(2)}`);
