// bench/close-reopen: memory given back. The desktop program, idle, then the
// same CT folder opened (handed over by a second start, as from a file
// manager), scrolled through and closed with Close All, ten times; then once
// closed by opening another patient's image and choosing "ปิดคนเดิม", and once
// shown in MPR before Close All. After each closing the program and its
// WebKit processes are weighed (PSS, summed from /proc/PID/smaps_rollup) once
// they have settled, and the web process alone; each round's growth is the
// web process's weight less its weight before the first opening, once the
// page has warmed its engine and codecs.
//
//   node bench/close-reopen.mjs [path/to/calvora] [slices] [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep, waitFor } from '../tests/shell/desktop.mjs';
import { scrollToLast, writeCtFolder } from './ct-folder.mjs';
import { ctSlice } from '../ui/test/fixtures/dicom.mjs';
import { namedPss, treePss } from './process-memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.argv[2] || path.join(here, '..', 'build/src/app/calvora');
const slices = Number(process.argv[3] || 300);
const rounds = Number(process.argv[4] || 10);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-reopen-'));
const folder = path.join(root, 'CT');
const dataBytes = writeCtFolder(folder, slices);
// One small image of another patient.
const other = path.join(root, 'other.dcm');
fs.writeFileSync(other, ctSlice({ who: { name: 'OTHER^PATIENT', id: '990099' }, seriesDescription: 'OTHER' }));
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
  await scrollToLast(app, slices);
};

const closeAll = () => app.run(async () => {
  const button = [...document.querySelectorAll('.sb-foot button')].find((b) => b.textContent.includes('Close All'));
  button.click();
  const end = performance.now() + 10000;
  while (document.querySelector('.corner-overlay') && performance.now() < end) await new Promise((r) => setTimeout(r, 50));
});

// The other patient's image handed over, and the question answered with "ปิดคนเดิม".
const closePatient = async () => {
  app.launch([other]);
  await waitFor('the patient question', () => app.run(async () => !!document.querySelector('.modal.prompt')), 60000);
  await app.run(async () => [...document.querySelectorAll('.modal.prompt button')].find((b) => b.textContent.includes('ปิดคนเดิม')).click());
  await waitFor('the other patient shown', () => app.run(async (n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1' &&
    performance.getEntriesByName('clv-load-end').length > n, loads), 60000);
  loads++;
};

// The series in MPR until its three planes are built, then back to the window.
const mprSession = async () => {
  await app.run(async () => document.querySelector('button[title^="MPR: ดู axial"]').click());
  await waitFor('the planes', () => app.run(async (n) => /^MPR · .* · (\d+) ภาพ$/.exec(document.querySelector('.mpr-title')?.textContent ?? '')?.[1] === String(n), slices), 300000);
  const open = namedPss(driverPid, WEB_PROCESS, { skip: 1 });
  await app.run(async () => window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Escape', key: 'Escape', bubbles: true })));
  await waitFor('the window again', () => app.run(async () => !document.querySelector('.mpr-view')), 60000);
  return open;
};

let loads = 0;
const weights = [];
let before;
let patient;
let mpr;
let mprOpen;
try {
  before = await settled(WARM_MS);
  for (let i = 0; i < rounds; i++) {
    await openAndScroll();
    if (i === 0) report('open and scrolled, first round (PSS)', mb(treePss(driverPid, { skip: 1 })), 'MB');
    await closeAll();
    weights.push(await settled(SETTLE_MS));
    const w = weights[i];
    report(`after Close All, round ${i + 1} (PSS)`, `${mb(w.tree)} (web process ${mb(w.web)}, growth ${mb(w.web - before.web)})`, 'MB');
  }
  await openAndScroll();
  await closePatient();
  patient = await settled(SETTLE_MS);
  report('after closing the patient for another one\'s image (PSS)', `${mb(patient.tree)} (web process ${mb(patient.web)}, growth ${mb(patient.web - before.web)})`, 'MB');
  await closeAll();
  await openAndScroll();
  mprOpen = await mprSession();
  await closeAll();
  mpr = await settled(SETTLE_MS);
  report('after an MPR session and Close All (PSS)', `${mb(mpr.tree)} (web process ${mb(mpr.web)}, growth ${mb(mpr.web - before.web)})`, 'MB');
} finally {
  await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}

report(`data (${slices} files)`, mb(dataBytes), 'MB');
report('idle before the first opening (PSS)', mb(before.tree), 'MB');
report('web process idle before the first opening (PSS)', mb(before.web), 'MB');
report('web process with the three MPR planes shown (PSS)', mb(mprOpen), 'MB');
const last = weights[weights.length - 1];
const worst = Math.max(...weights.map((w) => w.web - before.web), patient.web - before.web, mpr.web - before.web);
report('growth after the first Close All', mb(weights[0].tree - before.tree), 'MB');
report(`growth after ${rounds} rounds`, mb(last.tree - before.tree), 'MB');
report(`web process growth after ${rounds} rounds`, mb(last.web - before.web), 'MB');
report('web process growth, largest after any closing', mb(worst), 'MB');
console.log(`ratio growth to data: ${((last.tree - before.tree) / dataBytes).toFixed(2)}`);
report('load average at the end', os.loadavg().map((v) => v.toFixed(1)).join(' '), '(1, 5, 15 min)');
