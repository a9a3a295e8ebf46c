// bench/export: MP4 export of a 300-frame 512² series in the desktop program
// (each frame drawn on a canvas, read as RGBA and handed to the back end's
// encoder, as the page's movie export does) and PNG export of one 512²
// picture, next to ffmpeg encoding the same raw frames with libx264 and
// writing the same picture as PNG.
//
//   node bench/export.mjs [path/to/calvora]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop } from '../tests/shell/desktop.mjs';

const program = process.argv[2] || new URL('../build/src/app/calvora', import.meta.url).pathname;
const N = 300;
const SIDE = 512;
const FPS = 30;

// The frames: a gradient with a square moving across, the same in both runs.
function frame(i) {
  const f = Buffer.alloc(SIDE * SIDE * 4);
  for (let y = 0; y < SIDE; y++)
    for (let x = 0; x < SIDE; x++) {
      const p = (y * SIDE + x) * 4;
      const inSquare = x >= i && x < i + 80 && y >= 200 && y < 280;
      const v = inSquare ? 255 : (x + y) >> 2;
      f[p] = v;
      f[p + 1] = v;
      f[p + 2] = v;
      f[p + 3] = 255;
    }
  return f;
}

const app = await Desktop.start(program);
let ours;
try {
  await app.ready();
  ours = await app.run(
    async (n, side, fps) => {
      const ipc = window.__CLV_IPC__;
      const c = document.createElement('canvas');
      c.width = side;
      c.height = side;
      const ctx = c.getContext('2d', { willReadFrequently: true });
      const draw = (i) => {
        const g = ctx.createLinearGradient(0, 0, side, side);
        g.addColorStop(0, '#000');
        g.addColorStop(1, '#fff');
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, side, side);
        ctx.fillStyle = '#fff';
        ctx.fillRect(i, 200, 80, 80);
      };
      let t = performance.now();
      await ipc.invoke('movie_start', { width: side, height: side, fps });
      for (let i = 0; i < n; i++) {
        draw(i);
        const { data } = ctx.getImageData(0, 0, side, side);
        await ipc.invoke('movie_frame', new Uint8Array(data.buffer), { headers: {} });
      }
      const mp4 = await ipc.invoke('movie_finish', {});
      const movieMs = performance.now() - t;
      draw(0);
      t = performance.now();
      const reps = 20;
      for (let i = 0; i < reps; i++) await new Promise((r) => c.toBlob(r, 'image/png'));
      const pngMs = (performance.now() - t) / reps;
      return { movieMs, bytes: mp4.byteLength, pngMs };
    },
    N,
    SIDE,
    FPS,
  );
} finally {
  await app.stop();
}

const dir = mkdtempSync(join(tmpdir(), 'clv-bench-export-'));
try {
  const raw = join(dir, 'frames.rgba');
  const frames = [];
  for (let i = 0; i < N; i++) frames.push(frame(i));
  writeFileSync(raw, Buffer.concat(frames));
  writeFileSync(join(dir, 'one.rgba'), frames[0]);
  const ff = (args) => {
    const t = performance.now();
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(r.stderr);
    return performance.now() - t;
  };
  const size = `${SIDE}x${SIDE}`;
  const ffMovie = ff(['-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', size, '-r', String(FPS), '-i', raw, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', String(2 * FPS), join(dir, 'ff.mp4')]);
  const ffPng = ff(['-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', size, '-i', join(dir, 'one.rgba'), '-frames:v', '1', join(dir, 'ff.png')]);
  const ourFps = (N * 1000) / ours.movieMs;
  const ffFps = (N * 1000) / ffMovie;
  console.log(`mp4 export ${N}x${SIDE}²: ${ourFps.toFixed(1)} frames/s`);
  console.log(`ffmpeg libx264 same frames: ${ffFps.toFixed(1)} frames/s`);
  console.log(`ratio mp4 export: ${(ourFps / ffFps).toFixed(2)}`);
  console.log(`png export ${SIDE}²: ${ours.pngMs.toFixed(1)} ms`);
  console.log(`ffmpeg png same picture: ${ffPng.toFixed(1)} ms`);
  console.log(`ratio png export: ${(ours.pngMs / ffPng).toFixed(2)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
