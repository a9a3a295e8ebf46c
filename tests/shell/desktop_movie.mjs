// The real desktop program: the Export menu's movie steps the cell's stack
// through the back end's encoder, frame by frame in order with the
// orientation letters, comes back to the image it started from, and stops
// when cancelled; its copy puts the picture of the cell on the GTK clipboard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { decodeFrames } from './video.mjs';
import { volumeSlice } from '../../ui/test/fixtures/volume.mjs';

const program = process.env.CALVORA;
const SLICES = 24;

// Slice k: water with a bone block whose columns move right with k.
function writeSeries(dir) {
  for (let k = 0; k < SLICES; k++) {
    const value = (i, j) => (j >= 40 && j < 88 && i >= 8 + 4 * k && i < 16 + 4 * k ? 1000 : 0);
    const bytes = volumeSlice({ size: 128, k, value, study: '2.25.5151.1000', series: '2.25.5151.1001', sop: `2.25.5151.${k + 1}`, description: 'STEPS', name: 'MOVIE^DESKTOP' });
    writeFileSync(join(dir, `IM${String(k + 1).padStart(4, '0')}.dcm`), bytes);
  }
}

// What a picture of w × h RGB pixels shows: where its white block is (mean
// column), and whether each orientation letter's place holds the letters' yellow.
function look(rgb, w, h) {
  let sx = 0;
  let n = 0;
  const a = Math.max(14, Math.round(Math.min(w, h) / 30));
  const yellowNear = (cx, cy) => {
    for (let y = Math.max(0, cy - a); y < Math.min(h, cy + a); y++) {
      for (let x = Math.max(0, cx - a); x < Math.min(w, cx + a); x++) {
        const p = (y * w + x) * 3;
        if (rgb[p] > 180 && rgb[p + 1] > 150 && rgb[p] - rgb[p + 2] > 60) return true;
      }
    }
    return false;
  };
  for (let p = 0; p < w * h * 3; p += 3) {
    const [r, g, b] = [rgb[p], rgb[p + 1], rgb[p + 2]];
    if (Math.min(r, g, b) > 200 && Math.abs(r - b) < 40) (sx += (p / 3) % w), n++;
  }
  return {
    blockAt: n ? sx / n / w : null,
    letters: [[w / 2, a], [w / 2, h - a], [a, h / 2], [w - a, h / 2]].map(([x, y]) => yellowNear(Math.round(x), Math.round(y))),
  };
}

let app;
let dir;
const position = () => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent);
const statusText = () => app.run(async () => document.querySelector('.status-message')?.textContent ?? '');

async function goTo(n) {
  const from = Number(/^Im (\d+)\//.exec(await position())[1]);
  await app.run(async (steps) => {
    const key = steps > 0 ? 'ArrowDown' : 'ArrowUp';
    for (let i = 0; i < Math.abs(steps); i++) window.dispatchEvent(new KeyboardEvent('keydown', { code: key, key, bubbles: true }));
  }, n - from);
  await waitFor(`image ${n}`, async () => (await position()) === `Im ${n}/${SLICES}`);
}

before(async () => {
  dir = mkdtempSync(join(homedir(), '.clv-desktop-movie-'));
  writeSeries(dir);
  app = await Desktop.start(program, { args: [dir] });
  await app.ready();
  await waitFor('the series', async () => (await position()) === `Im 1/${SLICES}`, 120000);
  // Each frame must come on its own render: one that waits for a render nobody asked for never comes.
  await app.withoutRenderFallback();
});

after(async () => {
  await app?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('a cancelled movie stops, says nothing and goes back to the image it started from', async () => {
  // Cancelled once two frames are made: the first frame comes from the image already shown.
  const cancelledAt = await app.cancelBusyAt(2);
  const before = await statusText();
  await app.chooseExport('mp4');
  await waitFor('the cancel', cancelledAt, 60000);
  await waitFor('the overlay gone', async () => !(await app.run(async () => !!document.querySelector('.busy-overlay'))));
  assert.ok((await cancelledAt()) < SLICES);
  await waitFor('the first image again', async () => (await position()) === `Im 1/${SLICES}`);
  assert.equal(await statusText(), before);
  assert.equal(app.xdotoolMaybe('search', '--onlyvisible', '--name', 'บันทึกไฟล์'), null, 'no save dialog');
});

test('the movie of a series shows every image in order with its letters and comes back to the image shown', async () => {
  await goTo(9);
  const movie = join(dir, 'steps.mp4');
  await app.chooseExport('mp4');
  await app.saveInDialog(movie, 120000);
  await waitFor('the saved movie', async () => /^บันทึกวิดีโอแล้ว \(\d+ fps\)$/.test(await statusText()), 60000);
  assert.equal(await position(), `Im 9/${SLICES}`);
  const { codec, w, h, frames } = decodeFrames(movie);
  assert.equal(codec, 'h264');
  assert.equal(frames.length, SLICES);
  const seen = frames.map((f) => look(f, w, h));
  for (const [i, s] of seen.entries()) assert.deepEqual(s.letters, [true, true, true, true], `frame ${i}: the letters A, P, R, L`);
  const at = seen.map((s) => s.blockAt);
  for (let i = 1; i < SLICES; i++) assert.ok(at[i] > at[i - 1], `frame ${i} shows image ${i + 1}: ${at.map((x) => x?.toFixed(3)).join(' ')}`);
});

test('Copy puts the picture of the cell with its letters on the GTK clipboard', async () => {
  await goTo(5);
  const shown = await app.run(async () => {
    const c = document.querySelector('.cell[data-cell="0"] canvas');
    return { w: c.width, h: c.height };
  });
  await app.chooseExport('copy');
  await waitFor('the copy', async () => (await statusText()) === 'คัดลอกภาพแล้ว · วางในโปรแกรมอื่นได้เลย (Ctrl+V)', 30000);
  const png = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: app.env, timeout: 20000, maxBuffer: 1 << 28 });
  assert.equal(png.status, 0, String(png.stderr));
  const file = join(dir, 'copied.png');
  writeFileSync(file, png.stdout);
  const { codec, w, h, frames } = decodeFrames(file);
  assert.deepEqual([codec, w, h], ['png', shown.w, shown.h]);
  const picture = look(frames[0], w, h);
  assert.deepEqual(picture.letters, [true, true, true, true]);
  // The block of image 5 (columns 24–31 of 128) left of the middle.
  assert.ok(picture.blockAt > 0.1 && picture.blockAt < 0.5, `block at ${picture.blockAt}`);
});
