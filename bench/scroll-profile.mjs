// bench/scroll-profile: where a wheel step of the desktop program goes, in
// WebKitGTK under Xvfb with software GL: the CPU time of each thread of its
// processes (web process main thread, llvmpipe, Skia painting, compositor, UI
// process, X server) per step, beside the page's own costs per step (event
// dispatch by type, animation-frame callbacks, DOM changes). The series and
// the 2×2 layout with Sync view are those of bench/scroll.
//
// Optional style rules (named A/B conditions) are applied in turn in one
// session, so the costs of parts of the page are compared under the same load:
//
//   node bench/scroll-profile.mjs [1|4] [slices] [path/to/calvora] ['{"no overlay":".corner-overlay{display:none}"}']
//
// The program inherits the environment, so WebKit's own switches (such as
// WEBKIT_SKIA_ENABLE_CPU_RENDERING) can be compared run against run.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';
import { Desktop, waitFor } from '../tests/shell/desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const cells = Number(process.argv[2] || 4);
const slices = Number(process.argv[3] || 150);
const program = process.argv[4] || path.join(here, '..', 'build', 'src', 'app', 'calvora');
const conditions = { 'as is': '', ...JSON.parse(process.argv[5] || '{}') };
const ROUNDS = 3;
const size = 512;

const root = fs.mkdtempSync(path.join(os.homedir(), '.clv-bench-scroll-profile-'));
const study = uid();
const who = { name: 'BENCH^SCROLL', id: '0009999' };
const files = [];
const ct = uid();
for (let k = 0; k < slices; k++) {
  const f = path.join(root, `IM${String(k).padStart(4, '0')}`);
  fs.writeFileSync(f, ctSlice({ rows: size, columns: size, pixels: phantomPixels(size, k, slices), studyUid: study, seriesUid: ct, instanceNumber: k + 1, position: [-180, -180, k], who }));
  files.push(f);
}
if (cells === 4) {
  for (let s = 0; s < 3; s++) {
    const su = uid();
    for (let k = 0; k < 20; k++) {
      const f = path.join(root, `S${s}-${k}`);
      fs.writeFileSync(f, ctSlice({ rows: 256, columns: 256, studyUid: study, seriesUid: su, seriesNumber: s + 2, instanceNumber: k + 1, position: [-180, -180, k * 15], who }));
      files.push(f);
    }
  }
}

/** The processes on the program's display, and its X server. */
function processesOf(app) {
  const out = [{ pid: String(app.xvfb.pid), name: 'Xvfb' }];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DISPLAY=${app.display}`)) continue;
      // The program's own name: its threads rename themselves.
      out.push({ pid, name: path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) });
    } catch {}
  }
  return out;
}

/** CPU milliseconds so far of every thread, keyed "process/thread/tid". */
function threadTimes(processes) {
  const times = {};
  const tick = 1000 / 100; // USER_HZ
  for (const p of processes) {
    try {
      for (const tid of fs.readdirSync(`/proc/${p.pid}/task`)) {
        const stat = fs.readFileSync(`/proc/${p.pid}/task/${tid}/stat`, 'utf8');
        const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        times[`${p.name}/${thread}/${tid}`] = (Number(fields[11]) + Number(fields[12])) * tick;
      }
    } catch {}
  }
  return times;
}

const GROUPS = [
  ['web process main threads', /^WebKitWebProcess\/WebKitWebProces\//],
  ['llvmpipe', /\/llvmpipe-/],
  ['Skia painting', /\/Skia/],
  ['compositor', /Compositor/],
  ['UI process', /^calvora\//],
  ['X server', /^Xvfb\//],
  ['all', /./],
];

/** Runs in the page: counters of event dispatch and animation-frame callbacks, installed once. */
async function instrument() {
  if (window.__scrollProfile) return;
  const p = (window.__scrollProfile = { events: {}, frames: {} });
  const add = (table, key, ms) => {
    const e = (table[key] ??= { n: 0, ms: 0 });
    e.n++;
    e.ms += ms;
  };
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    const t = performance.now();
    try {
      return dispatch.call(this, event);
    } finally {
      add(p.events, event.type, performance.now() - t);
    }
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) =>
    raf((time) => {
      const t = performance.now();
      try {
        return cb(time);
      } finally {
        add(p.frames, String(cb).slice(0, 60).replace(/\s+/g, ' '), performance.now() - t);
      }
    });
}

/** Runs in the page: one pass of wheel steps over the series, one per frame; `wait` waits for each image. */
async function pass({ wheelOn, n, dir, wait }) {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  const p = window.__scrollProfile;
  p.events = {};
  p.frames = {};
  const el = document.querySelector(wheelOn);
  const r = el.getBoundingClientRect();
  const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
  const im = el.closest('.cell').querySelector('.im');
  const index = () => Number(/^Im (\d+)\//.exec(im.textContent)[1]) - 1;
  const viewports = [...document.querySelectorAll('.cell .viewport')];
  const drawn = viewports.map(() => 0);
  const count = viewports.map((v, i) => {
    const f = () => drawn[i]++;
    v.addEventListener('CORNERSTONE_IMAGE_RENDERED', f);
    return () => v.removeEventListener('CORNERSTONE_IMAGE_RENDERED', f);
  });
  const changes = {};
  const watch = new MutationObserver((records) => {
    for (const m of records) {
      const t = m.target.nodeType === 3 ? m.target.parentElement : m.target;
      const key = `${m.type}${m.attributeName ? ` ${m.attributeName}` : ''} on ${t?.tagName.toLowerCase()}.${String(t?.className ?? '').split(' ')[0]}`;
      changes[key] = (changes[key] ?? 0) + 1;
    }
  });
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const t0 = performance.now();
  for (let i = 0; i < n - 1; i++) {
    el.dispatchEvent(new WheelEvent('wheel', { deltaY: 100 * dir, wheelDeltaY: -120 * dir, deltaMode: 0, bubbles: true, cancelable: true, ...at }));
    await frame();
    while (wait && index() !== (dir > 0 ? i + 1 : n - 2 - i)) await frame();
  }
  while (index() !== (dir > 0 ? n - 1 : 0)) await frame();
  await frame();
  const ms = performance.now() - t0;
  watch.disconnect();
  count.forEach((stop) => stop());
  const perStep = (table) =>
    Object.entries(table)
      .filter(([, v]) => v.ms / (n - 1) >= 0.1)
      .sort((a, b) => b[1].ms - a[1].ms)
      .map(([k, v]) => `${(v.ms / (n - 1)).toFixed(2)} ms/step (${v.n}×) ${k}`);
  return { ms, drawn, events: perStep(p.events), frames: perStep(p.frames), changes: Object.entries(changes).map(([k, v]) => `${v}× ${k}`) };
}

const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
const dataHome = path.join(root, 'data');
await (await Desktop.start(program, { dataHome })).stop();
const app = await Desktop.start(program, { args: files, dataHome, acceptEula: false });
try {
  await app.ready();
  await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 300000);
  await app.run(String(instrument));
  await app.run(async (label) => document.querySelector(`.sb-layouts button[aria-label="${label}"]`)?.click(), cells === 4 ? '2×2' : '1');
  const lead = await waitFor(
    'the cells, one with the whole CT',
    () =>
      app.run(async (c, n) => {
        const ims = [...document.querySelectorAll('.cell .im')];
        const i = ims.findIndex((e) => e.textContent === `Im 1/${n}`);
        return ims.length === c && i >= 0 ? ims[i].closest('.cell').dataset.cell : null;
      }, cells, slices),
    300000,
  );
  if (cells === 4) {
    await app.run(async () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Sync view'))?.click());
    await waitFor('Sync view on', () => app.run(async () => [...document.querySelectorAll('button[aria-pressed="true"]')].some((b) => b.textContent.includes('Sync view'))), 60000);
  }
  const wheelOn = `.cell[data-cell="${lead}"] .viewport`;
  await app.run(String(pass), { wheelOn, n: slices, dir: 1, wait: true });
  const processes = processesOf(app);
  const results = {};
  let dir = -1;
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, css] of Object.entries(conditions)) {
      await app.run(async (rules) => {
        let style = document.getElementById('clv-scroll-profile');
        if (!style) document.head.append((style = Object.assign(document.createElement('style'), { id: 'clv-scroll-profile' })));
        style.textContent = rules;
        await new Promise((r) => setTimeout(r, 300));
      }, css);
      const before = threadTimes(processes);
      const page = await app.run(String(pass), { wheelOn, n: slices, dir, wait: false });
      const after = threadTimes(processes);
      dir = -dir;
      const cpu = Object.fromEntries(
        GROUPS.map(([group, re]) => [group, Object.keys(after).filter((k) => re.test(k)).reduce((a, k) => a + after[k] - (before[k] ?? 0), 0) / (slices - 1)]),
      );
      (results[name] ??= []).push({ page, cpu });
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  report('slices', slices, 'files');
  report('cells', cells, cells === 4 ? 'cells (Sync view on)' : 'cell');
  for (const [name, runs] of Object.entries(results)) {
    report(`${name}: time per image drawn in the scrolled cell, median of ${runs.length}`, median(runs.map((r) => r.page.ms / r.page.drawn[0])).toFixed(1), 'ms');
    report(`${name}: images drawn per cell`, runs[0].page.drawn.join(' '), 'images');
    for (const [group] of GROUPS) report(`${name}: CPU of ${group} per step, median`, median(runs.map((r) => r.cpu[group])).toFixed(2), 'ms');
    console.log(`${name}: page costs per step (one pass)\n  ${[...runs[0].page.events, ...runs[0].page.frames].join('\n  ')}`);
    console.log(`${name}: DOM changes (one pass)\n  ${runs[0].page.changes.join('\n  ')}`);
  }
} finally {
  await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
