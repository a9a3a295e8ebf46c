// bench/pacs-queue: a 300-image study (5 series of 60) opened from the stand-in
// PACS gateway with a delay on every request, in headless Chromium: the page's
// download queue (first image of each series first, the rest in the
// background) next to a plain fetch of the same images six at a time in
// series order. Both register every image with the page's loader. Figures:
// time until the first image of every series is there, and until the last.
//
//   node bench/pacs-queue.mjs [delayMs] [images]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launch } from '../ui/browser-tests/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const delayMs = Number(process.argv[2] || 40);
const images = Number(process.argv[3] || 300);
const SERIES = 5;
const GATEWAY_PATH = '/EVService/EVService.dll';

/** The newest change under the page's sources, to rebuild the harness only when it is stale. */
function newest(dir) {
  let t = 0;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (['node_modules', 'dist', 'dist-test', 'test'].includes(e.name)) continue;
    const p = path.join(dir, e.name);
    t = Math.max(t, e.isDirectory() ? newest(p) : fs.statSync(p).mtimeMs);
  }
  return t;
}
const stamp = path.join(ui, 'dist-test', 'browser-tests', 'harness', 'index.html');
if (!fs.existsSync(stamp) || fs.statSync(stamp).mtimeMs < newest(ui)) {
  execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
}

// ---- the study and the stand-in gateway ------------------------------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-pacs-'));
const studyUid = '2.25.7001';
const series = Array.from({ length: SERIES }, (_, s) => ({
  seriesUid: `2.25.7001.${s + 1}`,
  images: Array.from({ length: Math.ceil(images / SERIES) }, (_, i) => `2.25.7001.${s + 1}.${i + 1}`),
}));
const fixtures = path.join(root, 'studies.json');
fs.writeFileSync(
  fixtures,
  JSON.stringify({
    patients: [
      {
        hn: '000007001',
        name: 'BENCH^QUEUE',
        birthDate: '19700101',
        sex: 'F',
        age: '054Y',
        studies: [{ studyUid, date: '20240105', time: '101500', accession: 'A1', modality: 'CT', description: 'BENCH', series }],
      },
    ],
  }),
);
const gateway = spawn('python3', [path.join(here, '..', 'tests', 'pacs', 'fake_gateway.py'), '--fixtures', fixtures, '--image-side', '128'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const gatewayPort = await new Promise((resolve, reject) => {
  const rl = readline.createInterface({ input: gateway.stdout });
  rl.on('line', (l) => {
    const m = /^PORT (\d+)$/.exec(l);
    if (m) resolve(Number(m[1]));
  });
  gateway.on('exit', () => reject(new Error('the stand-in gateway did not start')));
});

function post(pathname, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: gatewayPort, path: pathname, method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) } },
      (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () => resolve(Buffer.concat(parts)));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

/** The fields of the gateway's answer: 4 header bytes, then 0x05 + base-128 length + bytes, rows end 0x04 + 1. */
function firstRowFields(answer) {
  const fields = [];
  let i = 4;
  while (i < answer.length) {
    if (answer[i] === 0x04) break;
    if (answer[i] !== 0x05) throw new Error('bad gateway answer');
    i++;
    let n = 0;
    while (answer[i] & 0x80) n = (n << 7) | (answer[i++] & 0x7f);
    n = (n << 7) | answer[i++];
    fields.push(answer.subarray(i, i + n));
    i += n;
  }
  return fields;
}

await post('/_control', JSON.stringify({ clear: true, delayMs }));

// ---- the page and its way to the gateway ---------------------------------------------
const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const dist = path.join(ui, 'dist-test');
const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/gw/image') {
    const answer = await post(GATEWAY_PATH, `MfcISAPICommand=getImage&sopIUID=${encodeURIComponent(url.searchParams.get('sop'))}`);
    const [, image] = firstRowFields(answer);
    res.writeHead(image ? 200 : 404, { 'Content-Type': 'application/dicom' });
    res.end(image ?? '');
    return;
  }
  fs.readFile(path.join(dist, decodeURIComponent(url.pathname)), (err, data) => {
    res.writeHead(err ? 404 : 200, { 'Content-Type': MIME[path.extname(url.pathname)] ?? 'application/octet-stream' });
    res.end(err ? '' : data);
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await launch();
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
const list = { date: '20240105', series: series.map((s) => ({ seriesUid: s.seriesUid, sops: s.images })) };

async function page() {
  const p = await browser.context.newPage();
  await p.goto(`${base}/browser-tests/harness/index.html`);
  await p.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await p.evaluate(() => window.clv.initImaging());
  return p;
}

try {
  const queued = await page();
  const q = await queued.evaluate(async ({ list, studyUid }) => {
    const done = new Map();
    const t0 = performance.now();
    const fetchImage = async (r) => {
      const b = await (await fetch(`/gw/image?sop=${r.sopUid}`)).arrayBuffer();
      return b;
    };
    const queue = window.clvPacs.makeQueue(async () => list, async (r) => {
      const b = await fetchImage(r);
      done.set(r.sopUid, performance.now() - t0);
      return b;
    });
    const study = { studyUid, date: '20240105', time: '', modality: 'CT', description: '', accession: '', patientName: '', patientSex: '', patientAge: '' };
    const opened = await queue.open_pacs_study(study, () => true);
    const openedAt = performance.now() - t0;
    const firsts = list.series.map((s) => done.get(s.sops[0]));
    const rest = opened.instances.flatMap((r) => r.imageIds);
    const failed = await queue.download_in_background(rest);
    return { firsts, opened: openedAt, last: performance.now() - t0, failed, count: done.size };
  }, { list, studyUid });
  await queued.close();

  const plain = await page();
  const p = await plain.evaluate(async ({ list }) => {
    const t0 = performance.now();
    const jobs = list.series.flatMap((s, k) => s.sops.map((sop) => ({ k, sop })));
    const firsts = list.series.map(() => Infinity);
    let next = 0;
    let failed = 0;
    const worker = async () => {
      while (next < jobs.length) {
        const job = jobs[next++];
        const b = await (await fetch(`/gw/image?sop=${job.sop}`)).arrayBuffer();
        const r = await window.clvPacs.registerImageBytes(`plain:${next}`, b);
        if (!r) failed++;
        firsts[job.k] = Math.min(firsts[job.k], performance.now() - t0);
      }
    };
    await Promise.all(Array.from({ length: 6 }, worker));
    return { firsts, last: performance.now() - t0, failed };
  }, { list });
  await plain.close();

  if (q.failed || p.failed || q.count !== images) throw new Error(`downloads failed: ${JSON.stringify({ q, p })}`);
  const log = JSON.parse((await (await fetch(`http://127.0.0.1:${gatewayPort}/_log`)).text()));
  const firstAll = Math.max(...q.firsts);
  const plainFirstAll = Math.max(...p.firsts);
  console.log(`# ${images} images in ${SERIES} series, ${delayMs} ms per gateway request, at most ${log.maxInFlight} at once at the gateway`);
  q.firsts.forEach((t, k) => console.log(`# series ${k + 1}: first image ${t.toFixed(0)} ms (plain ${p.firsts[k].toFixed(0)} ms)`));
  report('pacs-queue first image of every series', firstAll.toFixed(0), 'ms');
  report('plain six-at-a-time first image of every series', plainFirstAll.toFixed(0), 'ms');
  console.log(`ratio pacs-queue first image of every series: ${(firstAll / plainFirstAll).toFixed(2)}`);
  report('pacs-queue study open (records of every image)', q.opened.toFixed(0), 'ms');
  report('pacs-queue last image', q.last.toFixed(0), 'ms');
  report('plain six-at-a-time last image', p.last.toFixed(0), 'ms');
  console.log(`ratio pacs-queue last image: ${(q.last / p.last).toFixed(2)}`);
} finally {
  await browser.close();
  server.close();
  gateway.kill();
  fs.rmSync(root, { recursive: true, force: true });
}
