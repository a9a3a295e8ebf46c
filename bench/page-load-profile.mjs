// bench/page-load-profile: a CPU profile of the page registering the page-load
// bench's generated CT (uncompressed or JPEG-LS), through Chromium's profiler,
// printed as self time by function and by package.
//
//   node bench/page-load-profile.mjs [slices] [raw|jls] [profile.cpuprofile] [alone]
// ("alone": no image shown while the files register)
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

const run = promisify(execFile);
const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const slices = Number(process.argv[2] || 300);
const kind = process.argv[3] || 'raw';
const out = process.argv[4];
const size = 512;

execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error', '--minify', 'false', '--sourcemap', 'true'], {
  cwd: ui,
  stdio: 'inherit',
});
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-profile-'));
fs.mkdirSync(path.join(root, 'raw'));
fs.mkdirSync(path.join(root, 'jls'));
const study = uid();
const series = uid();
for (let k = 0; k < slices; k++) {
  fs.writeFileSync(
    path.join(root, 'raw', `IM${String(k).padStart(4, '0')}`),
    ctSlice({ rows: size, columns: size, pixels: phantomPixels(size, k, slices), studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k] }),
  );
}
const names = fs.readdirSync(path.join(root, 'raw')).sort();
if (kind === 'jls') {
  for (let i = 0; i < names.length; i += 8) {
    await Promise.all(names.slice(i, i + 8).map((n) => run('dcmcjpls', ['+el', path.join(root, 'raw', n), path.join(root, 'jls', n)])));
  }
}

const server = await serve(path.join(ui, 'dist-test'), { fixtures: root });
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/browser-tests/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(async (urls) => {
    window.clv.initImaging();
    window.__buffers = await Promise.all(urls.map((u) => window.clv.fetchBytes(u)));
  }, names.map((n) => `${server.url}/__fixtures/${kind}/${n}`));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  const ms = await page.evaluate(async (show) => {
    const clv = window.clv;
    const seen = new Set();
    const isNew = (u) => (seen.has(u) ? false : (seen.add(u), true));
    // As bench/page-load does: the first record is shown while the rest register.
    const t = performance.now();
    let next = 0;
    let shown = null;
    const worker = async () => {
      while (next < window.__buffers.length) {
        const r = await clv.registerDicomFile({ data: window.__buffers[next++] }, isNew);
        if (show && r && typeof r === 'object' && !shown) shown = clv.show(r.imageIds);
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
    const all = performance.now() - t;
    await shown;
    return all;
  }, process.argv[5] !== 'alone');
  const { profile } = await cdp.send('Profiler.stop');
  if (out) fs.writeFileSync(out, JSON.stringify(profile));
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (dt[i] ?? 0)));
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  const fnTimes = new Map();
  const fileTimes = new Map();
  for (const [id, us] of self) {
    const f = byId.get(id).callFrame;
    const file = f.url.replace(/.*\//, '') || '(native)';
    const key = `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}`;
    fnTimes.set(key, (fnTimes.get(key) ?? 0) + us);
    fileTimes.set(file, (fileTimes.get(file) ?? 0) + us);
  }
  console.log(`registered ${names.length} ${kind} files in ${ms.toFixed(1)} ms; profile ${(total / 1000).toFixed(1)} ms`);
  const top = (m, n) =>
    [...m.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, n)
      .forEach(([k, us]) => console.log(`${((100 * us) / total).toFixed(1).padStart(5)} %  ${(us / 1000).toFixed(1).padStart(7)} ms  ${k}`));
  top(fnTimes, 45);
  console.log('--- by file');
  top(fileTimes, 10);
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
