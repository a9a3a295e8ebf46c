// bench/ipc: the desktop bridge's cost. Round trip of a command that does
// nothing, and the throughput of a 100 MB bytes answer (plugin:fs|read_file),
// each next to the same work done inside the page with no IPC at all.
//
//   node bench/ipc.mjs [path/to/calvora]
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop } from '../tests/shell/desktop.mjs';

const program = process.argv[2] || new URL('../build/src/app/calvora', import.meta.url).pathname;
const size = 100 * 1024 * 1024;
// The file plugin reads only under $HOME, so the file goes there.
const dir = mkdtempSync(join(homedir(), '.clv-bench-'));
const file = join(dir, 'hundred-mb.bin');
writeFileSync(file, Buffer.alloc(size, 7));

const app = await Desktop.start(program);
try {
  await app.ready();
  const r = await app.run(async (file, size) => {
    const ipc = window.__CLV_IPC__;
    const rounds = 300;
    for (let i = 0; i < 20; i++) await ipc.invoke('take_opened');
    let t = performance.now();
    for (let i = 0; i < rounds; i++) await ipc.invoke('take_opened');
    const rtt = (performance.now() - t) / rounds;
    t = performance.now();
    for (let i = 0; i < rounds; i++) await Promise.resolve(JSON.parse(JSON.stringify([])));
    const local = (performance.now() - t) / rounds;

    await ipc.invoke('plugin:fs|read_file', { path: file });
    t = performance.now();
    const buf = await ipc.invoke('plugin:fs|read_file', { path: file });
    const ipcMs = performance.now() - t;
    if (buf.byteLength !== size) throw new Error(`read ${buf.byteLength} bytes`);
    const copy = new Uint8Array(size);
    t = performance.now();
    copy.set(new Uint8Array(buf));
    const copyMs = performance.now() - t;
    return { rtt, local, ipcMs, copyMs };
  }, file, size);
  const mbps = (ms) => (size / 1048576 / (ms / 1000)).toFixed(0);
  console.log(`noop round trip: ${(r.rtt * 1000).toFixed(0)} us`);
  console.log(`noop in page (no IPC): ${(r.local * 1000).toFixed(1)} us`);
  console.log(`ratio noop round trip: ${(r.rtt / Math.max(r.local, 1e-6)).toFixed(2)}`);
  console.log(`bytes answer 100 MB: ${mbps(r.ipcMs)} MB/s`);
  console.log(`memcpy 100 MB in page: ${mbps(r.copyMs)} MB/s`);
  console.log(`ratio bytes answer 100 MB: ${(r.ipcMs / r.copyMs).toFixed(2)}`);
} finally {
  await app.stop();
  rmSync(dir, { recursive: true, force: true });
}
