// bench/peak-floor: the floor under the desktop program's peak memory for a
// 300-slice 512x512 CT folder. The reference is a bare WebKitGTK window
// (bench/bare-webview.c, started by the driver as the program is) whose page
// fetches the same files from a loopback server and holds every file's bytes,
// with no viewer: the least a WebKitGTK page holding the data weighs. Ours is
// the program handed the folder, sampled from launch until the series has
// been scrolled through, as bench/open-folder samples it. PSS of the program
// and its WebKit processes, sampled every 50 ms; the driver is not counted.
//
//   node bench/peak-floor.mjs [path/to/calvora] [slices]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep, waitFor } from '../tests/shell/desktop.mjs';
import { sampleTree } from './process-memory.mjs';
import { scrollToLast, writeCtFolder } from './ct-folder.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.argv[2] || path.join(here, '..', 'build/src/app/calvora');
const slices = Number(process.argv[3] || 300);
const RUNS = 3;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-floor-'));
const folder = path.join(root, 'CT');
const dataBytes = writeCtFolder(folder, slices);
const names = fs.readdirSync(folder).sort();
const mb = (v) => (v / 1048576).toFixed(0);
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];

// The bare page: every file fetched (eight at a time) and its bytes kept.
const BARE_PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const names = ${JSON.stringify(names)};
window.held = [];
let next = 0;
const worker = async () => { while (next < names.length) { const n = names[next++]; window.held.push(await (await fetch('CT/' + n)).arrayBuffer()); } };
Promise.all(Array.from({ length: 8 }, worker)).then(() => { document.documentElement.dataset.held = String(window.held.length); });
</script></body></html>`;
fs.writeFileSync(path.join(root, 'bare.html'), BARE_PAGE);
const server = http.createServer((req, res) => {
  const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  fs.readFile(file, (err, data) => {
    if (err) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.html') ? 'text/html; charset=utf-8' : 'application/octet-stream' });
    res.end(data);
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const baseUrl = `http://127.0.0.1:${server.address().port}`;

const bare = path.join(root, 'bare-webview');
execFileSync('sh', ['-c', `cc -O2 -o "${bare}" "${path.join(here, 'bare-webview.c')}" $(pkg-config --cflags --libs webkit2gtk-4.1)`], { stdio: 'inherit' });
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-data-'));

async function runBare() {
  let memory;
  let peak;
  const app = await Desktop.start(bare, {
    args: [`${baseUrl}/bare.html`],
    dataHome,
    acceptEula: false,
    onLaunch: (driverPid) => (memory = sampleTree(driverPid, { skip: 1 })),
  });
  try {
    await waitFor('the bare page holding the files', async () => {
      try {
        return await app.run(async (n) => document.documentElement.dataset.held === String(n), names.length);
      } catch {
        return false;
      }
    }, 300000);
    await sleep(1000);
  } finally {
    peak = await memory.stop();
    await app.stop();
  }
  return peak.pss;
}

async function runOurs() {
  let memory;
  let peak;
  const app = await Desktop.start(program, { args: [folder], dataHome, onLaunch: (driverPid) => (memory = sampleTree(driverPid, { skip: 1 })) });
  try {
    await waitFor('the series registered and shown', async () => {
      try {
        return await app.run(async () => document.documentElement.dataset.firstImage === 'shown' && performance.getEntriesByName('clv-load-end').length > 0);
      } catch {
        return false;
      }
    }, 300000);
    await scrollToLast(app, slices);
    await sleep(1000);
  } finally {
    peak = await memory.stop();
    await app.stop();
  }
  return peak.pss;
}

const loadBefore = load();
const ours = [];
const floor = [];
try {
  for (let i = 0; i < RUNS; i++) {
    floor.push(await runBare());
    await sleep(500);
    ours.push(await runOurs());
    await sleep(500);
  }
} finally {
  server.close();
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(dataHome, { recursive: true, force: true });
}
report(`data (${slices} files)`, mb(dataBytes), 'MB');
report(`peak PSS, program and its WebKit processes, open and scrolled through (median of ${RUNS})`, mb(median(ours)), 'MB');
report(`peak PSS, bare WebKitGTK window holding the files' bytes (floor, median of ${RUNS})`, mb(median(floor)), 'MB');
report('  each run, ours', ours.map(mb).join(' '), 'MB');
report('  each run, floor', floor.map(mb).join(' '), 'MB');
console.log(`ratio peak to floor: ${(median(ours) / median(floor)).toFixed(2)}`);
console.log(`ratio peak to data: ${(median(ours) / dataBytes).toFixed(2)}`);
console.log(`ratio floor to data: ${(median(floor) / dataBytes).toFixed(2)}`);
report('load average before / after', `${loadBefore} / ${load()}`, '(1, 5, 15 min)');
