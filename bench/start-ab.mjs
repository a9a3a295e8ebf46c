// bench/start-ab: two builds of the desktop program and aeskulap, started in
// turn on the same folder, each on a screen and session bus of its own and
// timed from its start to the first grab of the screen holding the image
// (bench/first-pixels.c), as bench/open-folder.mjs times them. Interleaved, so
// a change of the machine's load falls on all three alike; medians.
//
//   node bench/start-ab.mjs OLD_PROGRAM NEW_PROGRAM [slices] [runs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Desktop, sleep } from '../tests/shell/desktop.mjs';
import { AESKULAP, aeskulapOnFreshScreen, buildGrabber, loadAverage as load, median, onFreshScreen } from './first-pixels.mjs';
import { writeCtFolder } from './ct-folder.mjs';

const [oldProgram, newProgram] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const slices = Number(process.argv[4] || 300);
const RUNS = Number(process.argv[5] || 5);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-ab-'));
const folder = path.join(root, 'CT');
writeCtFolder(folder, slices, 512);
const names = fs.readdirSync(folder).sort();
const grabber = buildGrabber(root);

// Each build accepts the agreement once in a data folder of its own, so the
// timed starts are everyday starts.
const dataHomes = new Map();
for (const program of [oldProgram, newProgram]) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-ab-data-'));
  const once = await Desktop.start(program, { dataHome });
  await once.stop();
  dataHomes.set(program, dataHome);
}

const ours = (program) => onFreshScreen(grabber, [program, folder], { XDG_DATA_HOME: dataHomes.get(program) });
const theirs = () => aeskulapOnFreshScreen(grabber, names.map((n) => path.join(folder, n)));
const peer = fs.existsSync(AESKULAP);
const runs = { old: [], new: [], aeskulap: [] };
const loadBefore = load();
try {
  for (let i = 0; i < RUNS; i++) {
    runs.old.push(await ours(oldProgram));
    await sleep(500);
    runs.new.push(await ours(newProgram));
    await sleep(500);
    if (peer) runs.aeskulap.push(await theirs());
    await sleep(500);
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
  for (const d of dataHomes.values()) fs.rmSync(d, { recursive: true, force: true });
}

const ms = (v) => (v == null ? 'n/a' : v.toFixed(0));
const ratio = (a, b) => (a != null && b ? (a / b).toFixed(2) : 'n/a');
const [o, n, a] = [median(runs.old), median(runs.new), median(runs.aeskulap)];
console.log(`load average before / after: ${loadBefore} / ${load()}`);
console.log(`launch to first image pixels, old build (${slices} slices, median of ${RUNS}): ${ms(o)} ms`);
console.log(`launch to first image pixels, new build (${slices} slices, median of ${RUNS}): ${ms(n)} ms`);
if (peer) console.log(`launch to first image pixels, aeskulap (reference, median of ${RUNS}): ${ms(a)} ms`);
else console.log(`launch to first image pixels, aeskulap: skipped (${AESKULAP} is not installed: apt-get install aeskulap)`);
console.log(`  each run, old: ${runs.old.map(ms).join(' ')} ms`);
console.log(`  each run, new: ${runs.new.map(ms).join(' ')} ms`);
if (peer) console.log(`  each run, aeskulap: ${runs.aeskulap.map(ms).join(' ')} ms`);
console.log(`ratio new vs old: ${ratio(n, o)}`);
if (peer) {
  console.log(`ratio old vs aeskulap: ${ratio(o, a)}`);
  console.log(`ratio new vs aeskulap: ${ratio(n, a)}`);
}
