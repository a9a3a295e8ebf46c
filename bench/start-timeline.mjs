// bench/start-timeline: where the time from launch to the first image of a
// folder handed on the command line goes. The program runs under strace
// (execve, the first library openat, connect), so every process's start is on
// one clock with the page's own marks; the figures are milliseconds from the
// driver's launch request. Slower than an untraced start: for the split, not
// for the total (bench/open-folder.mjs times that).
//
//   node bench/start-timeline.mjs [path/to/calvora] [slices]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep } from '../tests/shell/desktop.mjs';
import { writeCtFolder } from './ct-folder.mjs';
import { buildGrabber } from './first-pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] || path.join(here, '..', 'build/src/app/calvora'));
const slices = Number(process.argv[3] || 300);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-timeline-'));
const folder = path.join(root, 'CT');
writeCtFolder(folder, slices, 512);
const dataHome = path.join(root, 'data');
const once = await Desktop.start(program, { dataHome });
await once.stop();
await sleep(500);

const trace = path.join(root, 'trace');
const traced = path.join(root, 'traced');
fs.writeFileSync(traced, `#!/bin/sh\nexec strace -f --seccomp-bpf -ttt -e trace=execve,openat,connect -o "${trace}" "${program}" "$@"\n`);
fs.chmodSync(traced, 0o755);
// The image's first pixels on the screen, by bench/first-pixels.c watching
// the program's display from when the driver has its session.
const grabber = buildGrabber(root);
const app = await Desktop.start(traced, { args: [folder], dataHome, acceptEula: false });
const watchedFrom = Date.now();
const watcher = spawn(grabber, ['300000', 'sleep', '300'], { env: { ...process.env, DISPLAY: app.display }, stdio: ['ignore', 'pipe', 'ignore'] });
let seenOnScreen = '';
watcher.stdout.on('data', (c) => (seenOnScreen += c));
const onScreen = new Promise((resolve) => watcher.on('exit', () => resolve(Number(seenOnScreen.trim()))));
let marks;
try {
  for (;;) {
    const shown = await app.run(async () => document.documentElement.dataset.firstImage === 'shown').catch(() => false);
    if (shown) break;
    await sleep(20);
  }
  marks = await app.run(async () => {
    const out = { 'page: navigation start': performance.timeOrigin };
    for (const e of performance.getEntriesByType('mark')) out[`page: ${e.name}`] ??= performance.timeOrigin + e.startTime;
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) {
      out['page: response end'] = performance.timeOrigin + nav.responseEnd;
      out['page: DOM content loaded'] = performance.timeOrigin + nav.domContentLoadedEventEnd;
    }
    // The largest chunks and codecs: when each was asked for and when its last byte came.
    for (const r of performance.getEntriesByType('resource')) {
      const name = r.name.split('/').pop().replace(/-[\w-]{8}\./, '.');
      if (!/^(hooks|engine|App|index|CrossReferenceLinesTool|computeWorker|decodeImageFrameWorker)\.js$|\.wasm$/.test(name)) continue;
      out[`page: ${name} asked`] ??= performance.timeOrigin + r.startTime;
      out[`page: ${name} in`] ??= performance.timeOrigin + r.responseEnd;
    }
    return out;
  });
  marks['page: first image seen by the driver'] = Date.now();
  const ms = await onScreen;
  if (Number.isFinite(ms)) marks['screen: first image pixels'] = watchedFrom + ms;
} finally {
  watcher.kill();
  await app.stop();
}

// Each process's exec and a few landmarks of its start, from the trace.
const events = {};
const note = (name, t) => (events[name] ??= t);
const execs = new Map();
for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
  const m = /^(\d+)\s+(\d+\.\d+) (.*)$/.exec(line);
  if (!m) continue;
  const [, pid, at, call] = m;
  const t = Number(at) * 1000;
  const exec = /^execve\("([^"]+)"/.exec(call);
  if (exec && !call.includes('= -1')) {
    const name = path.basename(exec[1]);
    execs.set(pid, name);
    note(`exec ${name}`, t);
  }
  const who = execs.get(pid) ?? 'calvora thread';
  const open = /^openat\([^"]*"([^"]+)"/.exec(call);
  if (open && !call.includes('= -1')) {
    const file = path.basename(open[1]);
    if (/^libwebkit2gtk|^libjavascriptcore/.test(file)) note(`${who}: opens ${file}`, t);
    if (/^libdcmdata|^libcurl|^libzip|^libarchive/.test(file)) note(`${who}: opens ${file}`, t);
    if (/^libgtk-3/.test(file)) note(`${who}: opens ${file}`, t);
    if (/dicom\.dic$|calvora-web|\.json$/.test(file)) note(`${who}: opens ${file}`, t);
    if (open[1].startsWith(folder)) note(`${who}: opens the first file of the folder`, t);
  }
  if (/^connect\(.*X11-unix/.test(call)) note(`${who}: connects to the X server`, t);
}
fs.rmSync(root, { recursive: true, force: true });

const all = { ...events, ...marks };
const t0 = all['exec calvora'] ?? app.launchedAt;
console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log(`driver launch request to exec calvora: ${(t0 - app.launchedAt).toFixed(0)} ms`);
for (const [name, t] of Object.entries(all).sort((a, b) => a[1] - b[1])) console.log(`${name}: ${(t - t0).toFixed(0)} ms`);
