// bench/decode: frames per second decoding one 512×512 CT series of N frames
// (300 by default) per transfer syntax in the page's decode workers (headless
// Chromium), next to DCMTK or GDCM decompressing the same file natively.
// The ratio is the page's rate over the native rate (below 1: the web codecs cost).
//
//   node bench/decode.mjs [frames] [syntax,...]
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { ctSlice, phantomPixels } from '../ui/test/fixtures/dicom.mjs';

const run = promisify(execFile);
const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const frames = Number(process.argv[2] || 300);
const only = process.argv[3] ? new Set(process.argv[3].split(',')) : null;
const size = 512;

execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-decode-'));
const px = new Int16Array(size * size * frames);
for (let k = 0; k < frames; k++) px.set(phantomPixels(size, k, frames), k * size * size);
const raw = path.join(root, 'raw.dcm');
fs.writeFileSync(raw, ctSlice({ rows: size, columns: size, frames, pixels: px }));

// Each syntax: how the file is made, and the native tool that decompresses it.
const SYNTAXES = [
  { name: 'uncompressed', make: null, native: ['dcmconv', ['+te']], by: 'dcmconv' },
  { name: 'rle', make: ['dcmcrle', []], native: ['dcmdrle', []], by: 'dcmdrle' },
  { name: 'jpeg-lossless', make: ['dcmcjpeg', ['+e1']], native: ['dcmdjpeg', []], by: 'dcmdjpeg' },
  { name: 'jpeg-ls', make: ['dcmcjpls', ['+el']], native: ['dcmdjpls', []], by: 'dcmdjpls' },
  { name: 'jpeg2000', make: ['gdcmconv', ['--j2k']], native: ['gdcmconv', ['--raw']], by: 'gdcmconv --raw' },
];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function nativeSeconds(tool, args, file) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const out = path.join(root, 'native-out.dcm');
    const t = process.hrtime.bigint();
    await run(tool, [...args, file, out], { maxBuffer: 1 << 20 });
    times.push(Number(process.hrtime.bigint() - t) / 1e9);
    fs.rmSync(out, { force: true });
  }
  return median(times);
}

const server = await serve(path.join(ui, 'dist-test'), { fixtures: root });
const browser = await launch();
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
try {
  for (const s of SYNTAXES.filter((x) => !only || only.has(x.name))) {
    const file = s.make ? path.join(root, `${s.name}.dcm`) : raw;
    if (s.make) await run(s.make[0], [...s.make[1], raw, file], { maxBuffer: 1 << 20 });
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/browser-tests/harness/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    const r = await page.evaluate(async (url) => {
      const clv = window.clv;
      clv.initImaging();
      const data = await clv.fetchBytes(url);
      const rec = await clv.registerDicomFile({ data }, () => true);
      if (!rec || typeof rec !== 'object') return { failed: String(rec) };
      // One frame first, so worker start and codec set-up stay out of the rate.
      await clv.imageLoader.loadImage(rec.imageIds[0]);
      const times = [];
      for (let round = 0; round < 3; round++) {
        const t = performance.now();
        await Promise.all(rec.imageIds.map((id) => clv.imageLoader.loadImage(id)));
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      return { frames: rec.imageIds.length, ms: times[1] };
    }, `${server.url}/__fixtures/${path.basename(file)}`);
    await page.close();
    if (r.failed) throw new Error(`${s.name}: the page did not register the file (${r.failed})`);
    const pageRate = r.frames / (r.ms / 1000);
    const nativeRate = frames / (await nativeSeconds(s.native[0], s.native[1], file));
    report(`decode ${s.name} page`, pageRate.toFixed(1), 'frames/s');
    report(`decode ${s.name} ${s.by}`, nativeRate.toFixed(1), 'frames/s');
    console.log(`ratio decode ${s.name}: ${(pageRate / nativeRate).toFixed(2)}`);
    // The page decodes on several workers and the native tool on one thread:
    // a loaded machine moves the ratio, so the load goes with each figure.
    report(`load average after ${s.name}`, os.loadavg().map((v) => v.toFixed(1)).join(' '), '(1, 5, 15 min)');
  }
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
