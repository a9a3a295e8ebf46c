// The page's own Export menu in the real program: an MP4 of a series saved
// through the save dialog decodes to the series' frames at the cine rate the
// cell played at, and "send series" stores every file at a real storescp
// byte for byte.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, freePort, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
const IMAGES = 6;

// The data set of a Part 10 file: what follows its file meta group (explicit VR little endian).
function dataSetOf(bytes) {
  let at = 132;
  while (at + 8 <= bytes.length && bytes.readUInt16LE(at) === 0x0002) {
    const vr = bytes.toString('latin1', at + 4, at + 6);
    const long = ['OB', 'OW', 'OF', 'SQ', 'UT', 'UN'].includes(vr);
    at += long ? 12 + bytes.readUInt32LE(at + 8) : 8 + bytes.readUInt16LE(at + 6);
  }
  return bytes.subarray(at);
}

const statusText = (app) => app.run(async () => document.querySelector('.status-message')?.textContent ?? '');

test('an MP4 and a C-STORE of the series from the Export menu', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-menu-'));
  const files = [];
  for (let i = 1; i <= IMAGES; i++) {
    mkdirSync(join(dir, `s${i}`));
    files.push(makeSlice(join(dir, `s${i}`), { sop: `2.25.1711${i}` }));
  }
  const stored = join(dir, 'stored');
  mkdirSync(stored);
  const port = await freePort();
  const scp = spawn('storescp', ['+B', '-od', stored, '-aet', 'STORESCP', String(port)], {
    env: { ...process.env, TCP_NODELAY: '1' },
    stdio: 'ignore',
  });
  const app = await Desktop.start(program);
  try {
    await app.ready();
    await app.run(async (port) => {
      const prefs = JSON.parse(localStorage.getItem('clv.prefs') || '{}');
      prefs.pacs = { ...(prefs.pacs || {}), node: { aet: 'STORESCP', host: '127.0.0.1', port, retrieve: 'get' } };
      localStorage.setItem('clv.prefs', JSON.stringify(prefs));
    }, port);
    await app.reload();
    await app.ready();
    assert.equal(app.launch([dir]).status, 0);
    await waitFor('the series', () => app.run(async (n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, IMAGES), 60000);

    // Cine plays in the cell, one step faster than the file's 15 fps.
    await app.run(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ', bubbles: true }));
      await new Promise((r) => setTimeout(r, 200));
      document.querySelector('.cine-bar button[title="เร็วขึ้น"]').click();
    });
    await waitFor('cine at 20 fps', () => app.run(async () => document.querySelector('.cine-bar span')?.textContent === '20 fps'));

    const movie = join(dir, 'movie.mp4');
    await app.chooseExport('mp4');
    await app.saveInDialog(movie);
    await waitFor('the saved movie', async () => (await statusText(app)) === 'บันทึกวิดีโอแล้ว (20 fps)', 60000);
    assert.equal(await app.run(async () => !!document.querySelector('.cine-bar')), false, 'cine stopped for the movie');
    assert.ok(existsSync(movie));
    const probe = spawnSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=codec_name,nb_read_frames,r_frame_rate', '-of', 'json', movie], { encoding: 'utf8' });
    assert.equal(probe.status, 0, probe.stderr);
    const s = JSON.parse(probe.stdout).streams[0];
    assert.deepEqual([s.codec_name, Number(s.nb_read_frames), s.r_frame_rate], ['h264', IMAGES, '20/1']);

    // Send series: the question, then every file at the peer.
    await app.chooseExport('send-series');
    // The page's own question, answered with its "ส่ง" button.
    let question = null;
    await waitFor('the question', async () => (question = await app.run(async () => document.querySelector('.modal.prompt .prompt-text')?.textContent ?? null)) !== null, 20000);
    assert.match(question, new RegExp(`\\(${IMAGES} ภาพ\\) ไปที่ STORESCP \\(127\\.0\\.0\\.1:${port}\\)\\?$`));
    assert.equal(await app.run(async () => {
      const send = [...document.querySelectorAll('.modal.prompt button')].find((b) => b.textContent === 'ส่ง');
      send?.click();
      return !!send;
    }), true);
    await waitFor('the sent series', async () => (await statusText(app)) === `ส่ง ${IMAGES} ภาพไปที่ STORESCP แล้ว`, 60000);
    const arrived = readdirSync(stored).map((f) => dataSetOf(readFileSync(join(stored, f))).toString('hex')).sort();
    const sent = files.map((f) => dataSetOf(readFileSync(f)).toString('hex')).sort();
    assert.equal(arrived.length, IMAGES);
    assert.deepEqual(arrived, sent);
  } finally {
    scp.kill();
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
