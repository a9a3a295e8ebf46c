// The real desktop program: a 300-slice 512 × 512 CT opens in MPR with its
// three planes drawn, the 3D view renders it, and the turning movie goes
// through the back end's encoder to a 90-frame MP4.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { CT_IMAGE, part10, patient } from '../../ui/test/fixtures/dicom.mjs';

const program = process.env.CALVORA;
const SIZE = 512;
const SLICES = Number(process.env.CLV_MPR_SLICES || 300);

/** A body of water with a ring of bone, 1 mm slices. */
function writeSeries(dir) {
  const px = new Int16Array(SIZE * SIZE);
  for (let k = 0; k < SLICES; k++) {
    const rk = 150 + 40 * Math.sin(k / 40);
    for (let y = 0; y < SIZE; y++) {
      for (let x = 0; x < SIZE; x++) {
        const d = Math.hypot(x - SIZE / 2, y - SIZE / 2);
        px[y * SIZE + x] = d < 200 ? (Math.abs(d - rk) < 12 ? 900 : 30) : -1000;
      }
    }
    const bytes = part10({
      sopClass: CT_IMAGE,
      sopInstance: `2.25.4343.${k + 1}`,
      elements: [
        [0x00080020, 'DA', '20260101'],
        [0x00080060, 'CS', 'CT'],
        [0x0008103e, 'LO', 'BIG'],
        ...patient({ name: 'MPR^DESKTOP' }),
        [0x00180050, 'DS', '1'],
        [0x0020000d, 'UI', '2.25.4343.1000'],
        [0x0020000e, 'UI', '2.25.4343.1001'],
        [0x00200011, 'IS', '2'],
        [0x00200013, 'IS', String(k + 1)],
        [0x00200032, 'DS', ['-200', '-200', String(-k)]],
        [0x00200037, 'DS', ['1', '0', '0', '0', '1', '0']],
        [0x00200052, 'UI', '2.25.4343.1002'],
        [0x00280002, 'US', 1],
        [0x00280004, 'CS', 'MONOCHROME2'],
        [0x00280010, 'US', SIZE],
        [0x00280011, 'US', SIZE],
        [0x00280030, 'DS', ['0.8', '0.8']],
        [0x00280100, 'US', 16],
        [0x00280101, 'US', 16],
        [0x00280102, 'US', 15],
        [0x00280103, 'US', 1],
        [0x00281050, 'DS', '40'],
        [0x00281051, 'DS', '400'],
        [0x00281052, 'DS', '0'],
        [0x00281053, 'DS', '1'],
        [0x7fe00010, 'OW', new Uint8Array(px.buffer)],
      ],
    });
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

test('a 300-slice 512² CT opens in MPR, renders in 3D and turns into a 90-frame movie', { timeout: 900000 }, async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-mpr-'));
  writeSeries(dir);
  const app = await Desktop.start(program, { args: [dir] });
  try {
    await app.ready();
    await waitFor('the series', () => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? ''), 180000).catch(() => {});
    await waitFor('all slices', async () => (await app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent)) === `Im 1/${SLICES}`, 180000);
    const started = Date.now();
    await app.run(async () => document.querySelector('button[title^="MPR: ดู axial"]').click());
    await waitFor('the planes', async () => (await app.run(async () => document.querySelector('.mpr-title')?.textContent)) === `MPR · BIG · ${SLICES} ภาพ`, 240000);
    const shownMs = Date.now() - started;
    for (const plane of ['axial', 'coronal', 'sagittal']) {
      let lit = 0;
      await waitFor(`${plane} drawn`, async () => (lit = await litIn(app, `[data-plane="${plane}"]`)) > 2000, 60000).catch(() => {});
      assert.ok(lit > 2000, `${plane}: ${lit} lit pixels`);
    }
    const status = await app.run(async () => document.querySelector('.status-message')?.textContent ?? '');
    assert.doesNotMatch(status, /ไม่ได้/);

    await app.run(async () => [...document.querySelectorAll('.mpr-header [role=radio]')].find((b) => b.textContent === '3D').click());
    let lit3d = 0;
    await waitFor('the 3D view', async () => (lit3d = await litIn(app, '.mpr-3d')) > 2000, 120000).catch(() => {});
    assert.ok(lit3d > 2000, `3D: ${lit3d} lit pixels`);

    // The save dialog and the file write are answered in the page; the movie itself comes from the back end.
    await app.run(async () => {
      const ipc = window.__CLV_IPC__;
      const real = ipc.invoke.bind(ipc);
      ipc.invoke = async (cmd, args, opts) => {
        if (cmd === 'plugin:dialog|save') return '/tmp/turn.mp4';
        if (cmd === 'plugin:fs|write_file') {
          window.__movie = new Uint8Array(args);
          return null;
        }
        return real(cmd, args, opts);
      };
      document.querySelector('button[title="วิดีโอ MP4 หมุนรอบ 1 รอบ"]').click();
    });
    await waitFor('the movie', async () => (await app.run(async () => document.querySelector('.status-message')?.textContent)) === 'บันทึกวิดีโอ 3D แล้ว', 600000);
    const b64 = await app.run(async () => {
      const bytes = window.__movie;
      let s = '';
      for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
      return btoa(s);
    });
    const file = join(dir, 'turn.mp4');
    writeFileSync(file, Buffer.from(b64, 'base64'));
    const probe = spawnSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames,codec_name', '-of', 'json', file], { encoding: 'utf8' });
    assert.equal(probe.status, 0, probe.stderr);
    const stream = JSON.parse(probe.stdout).streams[0];
    assert.deepEqual([stream.codec_name, Number(stream.nb_read_frames)], ['h264', 90]);
    console.log(`mpr shown after ${shownMs} ms`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
