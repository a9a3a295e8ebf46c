// The real desktop program: a 300-slice 512 × 512 CT opens in MPR with its
// three planes drawn and the 3D view renders it; the turning movie goes
// through the back end's encoder to a 90-frame MP4.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { volumeSlice } from '../../ui/test/fixtures/volume.mjs';

const program = process.env.CALVORA;
/** A body of water with a ring of bone that widens and narrows, 1 mm slices. */
function writeSeries(dir, size, slices) {
  const scale = size / 512;
  for (let k = 0; k < slices; k++) {
    const ring = (150 + 40 * Math.sin(k / 40)) * scale;
    const value = (x, y) => {
      const d = Math.hypot(x - size / 2, y - size / 2);
      return d < size * 0.4 ? (Math.abs(d - ring) < 12 * scale ? 900 : 30) : -1000;
    };
    const bytes = volumeSlice({ size, k, value, study: '2.25.4343.1000', series: '2.25.4343.1001', sop: `2.25.4343.${k + 1}`, origin: [-200, -200, -slices], pixel: 0.8, description: 'BIG', name: 'MPR^DESKTOP', seriesNumber: 2 });
    writeFileSync(join(dir, `IM${String(k + 1).padStart(4, '0')}.dcm`), bytes);
  }
}

const litIn = (app, selector) =>
  app.run(async (sel) => {
    const canvas = document.querySelector(`${sel} canvas`);
    if (!canvas || !canvas.width) return 0;
    const c = document.createElement('canvas');
    c.width = canvas.width;
    c.height = canvas.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const { data } = ctx.getImageData(0, 0, c.width, c.height);
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 30) n++;
    return n;
  }, selector);

/** Starts the program on a generated series and shows it in MPR; answers the program and its folder. */
async function openInMpr(size, slices) {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-mpr-'));
  writeSeries(dir, size, slices);
  const app = await Desktop.start(program, { args: [dir] });
  await app.ready();
  await waitFor('all slices', async () => (await app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent)) === `Im 1/${slices}`, 240000);
  const started = Date.now();
  await app.run(async () => document.querySelector('button[title^="MPR: ดู axial"]').click());
  await waitFor('the planes', async () => (await app.run(async () => document.querySelector('.mpr-title')?.textContent)) === `MPR · BIG · ${slices} ภาพ`, 240000);
  return { app, dir, shownMs: Date.now() - started };
}

const statusOf = (app) => app.run(async () => document.querySelector('.status-message')?.textContent ?? '');

async function show3d(app) {
  await app.run(async () => [...document.querySelectorAll('.mpr-header [role=radio]')].find((b) => b.textContent === '3D').click());
  let lit3d = 0;
  await waitFor('the 3D view', async () => (lit3d = await litIn(app, '.mpr-3d')) > 2000, 180000).catch(() => {});
  assert.ok(lit3d > 2000, `3D: ${lit3d} lit pixels; status ${await statusOf(app)}`);
}

test('a 300-slice 512² CT opens in MPR with its three planes drawn and renders in 3D', { timeout: 900000 }, async () => {
  const { app, dir, shownMs } = await openInMpr(512, 300);
  try {
    for (const plane of ['axial', 'coronal', 'sagittal']) {
      let lit = 0;
      await waitFor(`${plane} drawn`, async () => (lit = await litIn(app, `[data-plane="${plane}"]`)) > 2000, 60000).catch(() => {});
      assert.ok(lit > 2000, `${plane}: ${lit} lit pixels`);
    }
    assert.doesNotMatch(await statusOf(app), /ไม่ได้/);
    await show3d(app);
    console.log(`# mpr shown after ${shownMs} ms`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the turning movie of the 3D view goes through the encoder into a 90-frame MP4', { timeout: 900000 }, async () => {
  const { app, dir } = await openInMpr(128, 60);
  try {
    await show3d(app);
    // The movie is made by the back end's encoder and saved through the real save dialog.
    await app.run(async () => document.querySelector('button[title="วิดีโอ MP4 หมุนรอบ 1 รอบ"]').click());
    await app.saveInDialog(join(dir, 'turn.mp4'), 600000);
    await waitFor('the movie', async () => (await statusOf(app)) === 'บันทึกวิดีโอ 3D แล้ว', 60000).catch(() => {});
    assert.equal(await statusOf(app), 'บันทึกวิดีโอ 3D แล้ว');
    const file = join(dir, 'turn.mp4');
    const probe = spawnSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames,codec_name', '-of', 'json', file], { encoding: 'utf8' });
    assert.equal(probe.status, 0, probe.stderr);
    const stream = JSON.parse(probe.stdout).streams[0];
    assert.deepEqual([stream.codec_name, Number(stream.nb_read_frames)], ['h264', 90]);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

/** A 128² series with a bright block at the patient's left front: a mirrored image shows it on the left. */
function writeMarked(dir, slices) {
  const value = (i, j) => (i >= 88 && i <= 112 && j >= 40 && j <= 60 ? 1000 : Math.hypot(i - 64, j - 64) < 56 ? 0 : -1000);
  for (let k = 0; k < slices; k++) {
    const bytes = volumeSlice({ size: 128, k, value, study: '2.25.4343.2000', series: '2.25.4343.2001', sop: `2.25.4343.2${k + 1}`, description: 'MARKED', name: 'MPR^LEFT', seriesNumber: 4 });
    writeFileSync(join(dir, `IM${String(k + 1).padStart(4, '0')}.dcm`), bytes);
  }
}

/** Cell 0's orientation letters, zoom read-out and where its bright block is drawn (% of the width). */
const cellView = (app) =>
  app.run(async () => {
    const cell = document.querySelector('.cell[data-cell="0"]');
    const canvas = cell?.querySelector('canvas');
    // Only a canvas drawn at the size it is shown (a layout change re-fits it on the next frame).
    const dpr = window.devicePixelRatio || 1;
    if (!canvas || !canvas.width || canvas.width !== Math.round(canvas.clientWidth * dpr)) return null;
    const c = document.createElement('canvas');
    c.width = canvas.width;
    c.height = canvas.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const { data } = ctx.getImageData(0, 0, c.width, c.height);
    let sx = 0;
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 240) (sx += (i / 4) % c.width), n++;
    return {
      letters: [...cell.querySelectorAll('.marker')].map((m) => m.textContent).join(' '),
      zoom: [...cell.querySelectorAll('.corner.br div')].map((d) => d.textContent).find((t) => t.startsWith('Zoom')),
      blockAt: n ? Math.round((100 * sx) / n / c.width) : null,
    };
  });

test('after MPR the cell shows the series as before, and Reset keeps the patient’s left on the right', { timeout: 600000 }, async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-mpr-'));
  writeMarked(dir, 40);
  const app = await Desktop.start(program, { args: [dir] });
  try {
    await app.ready();
    await waitFor('the series', async () => (await app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent)) === 'Im 1/40', 120000);
    await app.run(async () => document.querySelector('.sb-layouts button[aria-label="1"]')?.click());
    await waitFor('one cell', async () => (await app.run(async () => document.querySelectorAll('.cell').length)) === 1, 30000);
    let before = null;
    await waitFor('drawn', async () => (before = await cellView(app))?.blockAt != null, 30000);
    assert.equal(before.letters, 'A L P R');
    assert.ok(before.blockAt > 55, `block on the right: ${JSON.stringify(before)}`);
    await app.run(async () => [...document.querySelectorAll('.tool-button')].find((b) => /^MPR/.test(b.textContent)).click());
    await waitFor('the planes', async () => (await app.run(async () => document.querySelector('.mpr-title')?.textContent)) === 'MPR · MARKED · 40 ภาพ', 120000);
    await app.run(async () => [...document.querySelectorAll('.mpr-header button')].find((b) => b.textContent.includes('Exit MPR')).click());
    let after = null;
    await waitFor('the cell again', async () => (after = await cellView(app))?.blockAt != null && after.zoom === before.zoom, 60000).catch(() => {});
    assert.deepEqual(after, before);
    await app.run(async () => window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Home', key: 'Home', bubbles: true })));
    let reset = null;
    await waitFor('reset', async () => (reset = await cellView(app))?.blockAt != null, 30000);
    assert.deepEqual(reset, before, 'Reset: the file’s own orientation, not mirrored, not black');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
