// bench/page-open-profile: the viewer page itself (not the harness) handed a
// folder of the benches' 512² CT by a stand-in for the shell, in headless
// Chromium, with Chromium's profiler running from the hand-over to the load's
// end mark. Prints the load's time per slice (with the profiler running)
// beside registration alone on the same bytes in a page of its own
// (bench/page-load's "registered alone"), then where the page's thread
// went: registration (and inside it by step), React, the cells and the
// engine, garbage collection, and the rest.
//
// With "memory" the shell answers each read with a copy of bytes fetched
// before the hand-over, as the program's shell hands over a file read off
// the page's thread, so no loopback transfer shares the figures.
//
//   node bench/page-open-profile.mjs [slices] [profile.cpuprofile|-] [memory]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { installScreenShell } from '../ui/browser-tests/screenShell.mjs';
import { writeCtFolder } from './ct-folder.mjs';
import { loadAverage } from './first-pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const slices = Number(process.argv[2] || 300);
const out = process.argv[3] && process.argv[3] !== '-' ? process.argv[3] : null;
const fromMemory = process.argv[4] === 'memory';

// Unminified, so that the profile names the page's own functions.
const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-open-dist-'));
execFileSync('npx', ['vite', 'build', '--logLevel', 'error', '--minify', 'false', '--outDir', dist, '--emptyOutDir'], { cwd: ui, stdio: 'inherit' });
execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error', '--minify', 'false'], { cwd: ui, stdio: 'inherit' });
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-open-'));
writeCtFolder(path.join(root, 'CT'), slices);
const names = fs.readdirSync(path.join(root, 'CT')).sort();

// The stand-in shell reads a path's last component from the fixtures.
const server = await serve(dist, { fixtures: path.join(root, 'CT'), harness: path.join(ui, 'dist-test') });
const browser = await launch();
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);

/** Registration alone over the same bytes, four at a time, nothing shown (as bench/page-load). */
async function registeredAlone() {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/__harness/browser-tests/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  const ms = await page.evaluate(async (urls) => {
    const clv = window.clv;
    clv.initImaging();
    const buffers = await Promise.all(urls.map((u) => clv.fetchBytes(u)));
    const seen = new Set();
    const isNew = (u) => (seen.has(u) ? false : (seen.add(u), true));
    const t = performance.now();
    let next = 0;
    const worker = async () => {
      while (next < buffers.length) await clv.registerDicomFile({ data: buffers[next++] }, isNew);
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
    return performance.now() - t;
  }, names.map((n) => `${server.url}/__fixtures/${n}`));
  await page.close();
  return ms;
}

/** Self time of the profile's samples, split by what their stacks run. */
function breakdown(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const stacks = new Map();
  const stackOf = (id) => {
    let s = stacks.get(id);
    if (!s) {
      s = [];
      for (let x = id; x !== undefined; x = parent.get(x)) s.push(byId.get(x).callFrame);
      stacks.set(id, s);
    }
    return s;
  };
  const kinds = new Map();
  const steps = new Map();
  const add = (m, k, us) => m.set(k, (m.get(k) ?? 0) + us);
  let total = 0;
  profile.samples.forEach((id, i) => {
    const us = profile.timeDeltas[i] ?? 0;
    total += us;
    const s = stackOf(id);
    const fns = s.map((f) => f.functionName);
    const has = (re) => fns.some((f) => re.test(f));
    const reg = fns.findIndex((f) => /^(registerDicomFile|registerParsed)$/.test(f));
    let kind;
    if (reg >= 0) {
      kind = 'registration';
      add(steps, reg > 0 ? `${fns[reg]} > ${fns[reg - 1] || '(anonymous)'}` : `${fns[reg]} (self)`, us);
    } else if (fns[0] === '(garbage collector)') kind = 'garbage collection';
    else if (fns[0] === '(program)' || fns[0] === '(idle)') kind = `${fns[0]} (native, outside script)`;
    else if (has(/^(performWorkOnRoot|performWorkUntilDeadline|commitRoot|renderRootSync|flushSyncWork|workLoop)/)) kind = 'React render and commit';
    else if (has(/^(loadClvImage|loadAndCacheImage|decodeImageFrame|guardNow|guardSum|takeWaitingGuards|prefetch|startGrabbing|sendRequests)/)) kind = 'images loaded for the cells (frames, guard sums, prefetch)';
    else if (has(/^(buildOverlay|overlayOf|rebuild|overlayText)$/)) kind = 'corner texts of the cells';
    else if (has(/^publicAPI\.|Viewport|^_render|^renderViewport|getContext|^growStack|^enable\$|^disable\$/)) kind = 'engine (viewports, WebGL, stack changes)';
    else if (has(/^(join|allStudies|groupStudies|resolvePatients|show|settle|joinArrivals|schedule)$/)) kind = 'grouping and joining arrivals';
    else if (has(/^(readFileBytes|invokeCommand|ipc\.invoke|consume|readFile)$/)) kind = 'reading (loader, shell calls)';
    else if (fns[0] === 'mark') kind = 'performance marks';
    else kind = 'other script';
    add(kinds, kind, us);
  });
  return { total, kinds, steps };
}

try {
  const alone = await registeredAlone();
  const page = await browser.context.newPage();
  await page.addInitScript(installScreenShell, { fixtureUrl: `${server.url}/__fixtures`, folders: { '/CT': names.map((n) => `/CT/${n}`) }, pacs: {}, series: {}, images: {} });
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  if (fromMemory) {
    await page.evaluate(async (list) => {
      const held = new Map();
      await Promise.all(list.map(async ([name, url]) => held.set(name, await (await fetch(url)).arrayBuffer())));
      const ipc = window.__CLV_IPC__;
      const invoke = ipc.invoke.bind(ipc);
      ipc.invoke = async (cmd, args) => (cmd === 'plugin:fs|read_file' ? held.get(args.path.split('/').pop()).slice(0) : invoke(cmd, args));
    }, names.map((n) => [n, `${server.url}/__fixtures/${n}`]));
  }
  await page.waitForTimeout(1000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  const load = await page.evaluate(async () => {
    const t = performance.now();
    window.__shell.open(['/CT']);
    const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
    while (at('clv-load-end') === undefined) await new Promise((r) => setTimeout(r, 20));
    return { all: at('clv-load-end') - t, registered: performance.getEntriesByName('clv-registered').length, status: document.querySelector('.status-message')?.textContent ?? '' };
  });
  const { profile } = await cdp.send('Profiler.stop');
  if (out) fs.writeFileSync(out, JSON.stringify(profile));
  console.log(`load average: ${loadAverage()}`);
  console.log(`reads: ${fromMemory ? 'copies of bytes held in the page' : 'fetched from the loopback server'}`);
  report('page-open files', names.length, 'files');
  report('page-open registered', load.registered, 'files');
  if (load.status) console.log(`status: ${load.status}`);
  report('page-open hand-over to load end', load.all.toFixed(1), 'ms');
  report('page-open per slice', (load.all / names.length).toFixed(2), 'ms');
  report('harness registered alone per slice', (alone / names.length).toFixed(2), 'ms');
  console.log(`ratio page-open per slice over registered alone: ${(load.all / alone).toFixed(2)}`);
  const { total, kinds, steps } = breakdown(profile);
  const line = (us, k) => console.log(`${((100 * us) / total).toFixed(1).padStart(5)} %  ${(us / 1000).toFixed(1).padStart(8)} ms  ${(us / 1000 / names.length).toFixed(3)} ms/slice  ${k}`);
  console.log(`--- the page's thread, ${(total / 1000).toFixed(1)} ms profiled`);
  [...kinds].sort((a, b) => b[1] - a[1]).forEach(([k, us]) => line(us, k));
  console.log('--- inside registration, by step');
  [...steps].sort((a, b) => b[1] - a[1]).slice(0, 16).forEach(([k, us]) => line(us, k));
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(dist, { recursive: true, force: true });
}
