// The real desktop program: a movie made from the page's frames through the
// back end's encoder decodes to every frame, and a picture copied by the page
// is a PNG on the X clipboard.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop } from './desktop.mjs';

const program = process.env.CALVORA;
const FRAMES = 12;

test('an MP4 of drawn frames decodes to its frame count and a copied picture is on the clipboard', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'clv-desktop-exports-'));
  const app = await Desktop.start(program);
  try {
    await app.ready();
    // Frames drawn on a canvas and read as RGBA, as the movie export hands them over.
    const b64 = await app.run(
      async (n) => {
        const ipc = window.__CLV_IPC__;
        const w = 320;
        const h = 240;
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const ctx = c.getContext('2d', { willReadFrequently: true });
        await ipc.invoke('movie_start', { width: w, height: h, fps: 10 });
        for (let i = 0; i < n; i++) {
          ctx.fillStyle = '#000';
          ctx.fillRect(0, 0, w, h);
          ctx.fillStyle = '#ffe680';
          ctx.fillRect(i * 20, 100, 40, 40);
          const { data } = ctx.getImageData(0, 0, w, h);
          await ipc.invoke('movie_frame', new Uint8Array(data.buffer), { headers: {} });
        }
        const bytes = new Uint8Array(await ipc.invoke('movie_finish', {}));
        let s = '';
        for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
        return btoa(s);
      },
      FRAMES,
    );
    const file = join(dir, 'movie.mp4');
    writeFileSync(file, Buffer.from(b64, 'base64'));
    const probe = spawnSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames,width,height,codec_name', '-of', 'json', file], {
      encoding: 'utf8',
    });
    assert.equal(probe.status, 0, probe.stderr);
    const stream = JSON.parse(probe.stdout).streams[0];
    assert.deepEqual([stream.codec_name, stream.width, stream.height, Number(stream.nb_read_frames)], ['h264', 320, 240, FRAMES]);

    // A picture through the clipboard plugin, read back from the X clipboard.
    await app.run(async () => {
      const c = document.createElement('canvas');
      c.width = 8;
      c.height = 6;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#ff0000';
      ctx.fillRect(0, 0, 8, 6);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      await window.__CLV_IPC__.invoke('plugin:clipboard-manager|write_image', new Uint8Array(await blob.arrayBuffer()), { headers: {} });
    });
    let png = Buffer.alloc(0);
    for (let i = 0; i < 20 && png.length < 8; i++) {
      const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: app.env, timeout: 5000 });
      png = r.stdout ?? Buffer.alloc(0);
      if (png.length < 8) await new Promise((res) => setTimeout(res, 250));
    }
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.readUInt32BE(16), 8);
    assert.equal(png.readUInt32BE(20), 6);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
