// bench/ipc: the desktop bridge's cost, in the real program. Round trip of a
// command that does nothing, next to a message round trip inside the page
// (MessageChannel); a 100 MB bytes answer (plugin:fs|read_file) next to an
// in-page copy of 100 MB of fresh memory; 300 answers of 512 KB, 8 at a
// time, next to 300 in-page copies of fresh 512 KB buffers. Ratios are time
// over the in-page figure (lower is better). With --scheme the program runs
// without its web-process extension, so the URL scheme carries everything.
//
//   node bench/ipc.mjs [path/to/calvora] [--scheme]
import { mkdtempSync, writeFileSync, rmSync, mkdirSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep } from '../tests/shell/desktop.mjs';

const args = process.argv.slice(2);
const scheme = args.includes('--scheme');
const program = args.find((a) => !a.startsWith('--')) || new URL('../build/src/app/calvora', import.meta.url).pathname;
const big = 100 * 1024 * 1024;
const small = 512 * 1024;
const count = 300;
// The file plugin reads under $HOME without the user choosing anything.
const dir = mkdtempSync(join(homedir(), '.clv-bench-'));
const file = join(dir, 'hundred-mb.bin');
writeFileSync(file, Buffer.alloc(big, 7));
mkdirSync(join(dir, 'slices'));
const slices = Array.from({ length: count }, (_, i) => join(dir, 'slices', `s${i}`));
for (const s of slices) writeFileSync(s, Buffer.alloc(small, 3));

const app = await Desktop.start(program, { env: scheme ? { CLV_NO_WEB_EXTENSION: '1' } : {} });
try {
  await app.ready();
  // The page's own start-up work (warming the imaging engine) ends first.
  await sleep(3000);
  const r = await app.run(async (file, big, slices, small) => {
    const ipc = window.__CLV_IPC__;
    const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
    // Both round trips in alternating passes of 100; the medians, so a pass
    // that met the page's own work (a collection, a timer) does not decide.
    const rounds = 100;
    const { port1, port2 } = new MessageChannel();
    port2.onmessage = (e) => port2.postMessage(e.data);
    const ping = () => new Promise((resolve) => {
      port1.onmessage = () => resolve();
      port1.postMessage([]);
    });
    const perRound = async (one) => {
      const t0 = performance.now();
      for (let i = 0; i < rounds; i++) await one();
      return (performance.now() - t0) / rounds;
    };
    const noop = () => ipc.invoke('take_opened');
    await perRound(noop);
    await perRound(ping);
    const rtts = [];
    const locals = [];
    for (let k = 0; k < 9; k++) {
      rtts.push(await perRound(noop));
      locals.push(await perRound(ping));
    }
    const rtt = median(rtts);
    const local = median(locals);
    let t;

    // 300 x 512 KB, 8 at a time; before the 100 MB figures, whose garbage
    // would otherwise be collected in the middle of these.
    const eight = async (one) => {
      let next = 0;
      await Promise.all(Array.from({ length: 8 }, async () => {
        while (next < slices.length) await one(slices[next++]);
      }));
    };
    // Five timed passes after a warm one, and five in-page passes; the
    // medians, since the engine's collections of the passes' garbage land
    // in some passes and not others.
    await eight(async (path) => ipc.invoke('plugin:fs|read_file', { path }));
    const ipcPasses = [];
    const copyPasses = [];
    for (let k = 0; k < 5; k++) {
      t = performance.now();
      let got = 0;
      await eight(async (path) => {
        // Awaited first: `got += await x` would read `got` before the wait.
        const answer = await ipc.invoke('plugin:fs|read_file', { path });
        got += answer.byteLength;
      });
      ipcPasses.push(performance.now() - t);
      if (got !== slices.length * small) throw new Error(`read ${got} bytes`);
      const sources = slices.map((_, i) => new Uint8Array(small).fill((i + k) & 255));
      t = performance.now();
      for (const s of sources) new Uint8Array(small).set(s);
      copyPasses.push(performance.now() - t);
    }
    const ipcMany = median(ipcPasses);
    const copyMany = median(copyPasses);
    // 100 MB, three times each; the medians.
    const ipcBig = [];
    const copyBig = [];
    await ipc.invoke('plugin:fs|read_file', { path: file });
    for (let k = 0; k < 3; k++) {
      t = performance.now();
      const buf = await ipc.invoke('plugin:fs|read_file', { path: file });
      ipcBig.push(performance.now() - t);
      if (buf.byteLength !== big) throw new Error(`read ${buf.byteLength} bytes`);
      const src = new Uint8Array(big).fill(k + 1);
      t = performance.now();
      const copy = new Uint8Array(big);
      copy.set(src);
      copyBig.push(performance.now() - t);
    }

    return { rtt, local, ipcBig: median(ipcBig), copyBig: median(copyBig), ipcMany, copyMany };
  }, file, big, slices, small);
  const mbps = (bytes, ms) => (bytes / 1048576 / (ms / 1000)).toFixed(0);
  const road = scheme ? ' (scheme)' : '';
  console.log(`noop round trip${road}: ${(r.rtt * 1000).toFixed(0)} us`);
  console.log(`message round trip in page: ${(r.local * 1000).toFixed(1)} us`);
  console.log(`ratio noop round trip${road}: ${(r.rtt / r.local).toFixed(2)}`);
  console.log(`bytes answer 100 MB${road}: ${mbps(big, r.ipcBig)} MB/s`);
  console.log(`copy 100 MB in page: ${mbps(big, r.copyBig)} MB/s`);
  console.log(`ratio bytes answer 100 MB${road}: ${(r.ipcBig / r.copyBig).toFixed(2)}`);
  console.log(`bytes answers 300 x 512 KB, 8 at a time${road}: ${mbps(count * small, r.ipcMany)} MB/s`);
  console.log(`copy 300 x 512 KB in page: ${mbps(count * small, r.copyMany)} MB/s`);
  console.log(`ratio bytes answers 300 x 512 KB${road}: ${(r.ipcMany / r.copyMany).toFixed(2)}`);
} finally {
  await app.stop();
  rmSync(dir, { recursive: true, force: true });
}
