// Files from other encoders in the real desktop program: one study of five
// series, each a picture of three columns whose drawn greys or colours are
// known — JPEG Lossless with a point transform (DCMTK), JPEG-LS colour without
// interleave (DCMTK), MONOCHROME1 padded with NUL, 1-bit frames that start
// inside a byte (the second frame, reached with the mouse wheel through the X
// server) and Double Float Pixel Data. The series are stepped through with the
// Right key through the X server; the canvas shows each one's columns.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { EXPLICIT_LE, part10, patient } from '../../ui/test/fixtures/dicom.mjs';

const program = process.env.CALVORA;
const STUDY = '2.25.99340';
const SIDE = 21; // 441 pixels: a 1-bit frame ends inside a byte.

/** One series of the study: `columns` holds the three column values (an array of samples for colour). */
function bandFile(dir, { name, number, sopClass = '1.2.840.10008.5.1.4.1.1.7', modality = 'OT', layout, frames = 1, values, window, extra = [] }) {
  const pixels = values(SIDE, SIDE);
  const elements = [
    [0x00080020, 'DA', '20260101'],
    [0x00080060, 'CS', modality],
    ...patient({ name: 'ENCODERS^TEST', id: '993400' }),
    [0x0020000d, 'UI', STUDY],
    [0x0020000e, 'UI', `${STUDY}.${number}`],
    [0x00200011, 'IS', String(number)],
    [0x00200013, 'IS', '1'],
    ...layout,
    ...(frames > 1 ? [[0x00280008, 'IS', String(frames)]] : []),
    [0x00280010, 'US', SIDE],
    [0x00280011, 'US', SIDE],
    ...(window ? [[0x00281050, 'DS', String(window[0])], [0x00281051, 'DS', String(window[1])]] : []),
    ...extra,
    pixels,
  ];
  const file = join(dir, name);
  writeFileSync(file, part10({ sopClass, sopInstance: `${STUDY}.${number}.1`, transferSyntax: EXPLICIT_LE, elements }));
  return file;
}

const column = (i) => Math.floor((i % SIDE) / 7);

function grey16(stored, photometric = 'MONOCHROME2') {
  return {
    layout: [[0x00280002, 'US', 1], [0x00280004, 'CS', photometric], [0x00280100, 'US', 16], [0x00280101, 'US', 16], [0x00280102, 'US', 15], [0x00280103, 'US', 0]],
    values: (r, c) => [0x7fe00010, 'OW', Buffer.from(Uint16Array.from({ length: r * c }, (_, i) => stored[column(i)]).buffer)],
  };
}

function dcmtk(tool, args, file) {
  const out = `${file}.${tool}.dcm`;
  const r = spawnSync(tool, [...args, file, out]);
  assert.equal(r.status, 0, `${tool}: ${r.stderr}`);
  return out;
}

function makeStudy(dir) {
  // HU 0, 1000 and 2000 in a window of 0 to 2000.
  const ct = bandFile(dir, { name: 'ct.dcm', number: 1, sopClass: '1.2.840.10008.5.1.4.1.1.2', modality: 'CT', ...grey16([1024, 2024, 3024]), window: [1000, 2000], extra: [[0x00281052, 'DS', '-1024'], [0x00281053, 'DS', '1']] });
  const rgb = bandFile(dir, {
    name: 'rgb.dcm',
    number: 2,
    layout: [[0x00280002, 'US', 3], [0x00280004, 'CS', 'RGB'], [0x00280006, 'US', 0], [0x00280100, 'US', 8], [0x00280101, 'US', 8], [0x00280102, 'US', 7], [0x00280103, 'US', 0]],
    values: (r, c) => [0x7fe00010, 'OB', Buffer.from(Array.from({ length: r * c }, (_, i) => [[255, 0, 0], [0, 255, 0], [0, 0, 255]][column(i)]).flat())],
  });
  const m1 = bandFile(dir, { name: 'm1.dcm', number: 3, ...grey16([0, 1500, 3000], 'MONOCHROME1\0'), window: [1500, 3000] });
  // Frame 1 columns 0 1 0, frame 2 columns 1 0 1, one run of bits.
  const bits = new Uint8Array(Math.ceil((SIDE * SIDE * 2) / 8) + 1);
  for (let i = 0; i < SIDE * SIDE * 2; i++) {
    const on = i < SIDE * SIDE ? column(i) === 1 : column(i - SIDE * SIDE) !== 1;
    if (on) bits[i >> 3] |= 1 << (i & 7);
  }
  const onebit = bandFile(dir, {
    name: 'bits.dcm',
    number: 4,
    frames: 2,
    layout: [[0x00280002, 'US', 1], [0x00280004, 'CS', 'MONOCHROME2'], [0x00280100, 'US', 1], [0x00280101, 'US', 1], [0x00280102, 'US', 0], [0x00280103, 'US', 0]],
    values: () => [0x7fe00010, 'OB', bits.subarray(0, bits.length & ~1)],
    window: [1, 2],
  });
  const doubles = bandFile(dir, {
    name: 'double.dcm',
    number: 5,
    sopClass: '1.2.840.10008.5.1.4.1.1.30',
    layout: [[0x00280002, 'US', 1], [0x00280004, 'CS', 'MONOCHROME2'], [0x00280100, 'US', 64]],
    values: (r, c) => [0x7fe00009, 'OD', Buffer.from(Float64Array.from({ length: r * c }, (_, i) => [0, 50.5, 100][column(i)]).buffer)],
    window: [50, 100],
  });
  return [dcmtk('dcmcjpeg', ['+el', '+pt', '2'], ct), dcmtk('dcmcjpls', ['+el', '+in'], rgb), m1, onebit, doubles];
}

/** Each cell's series label with the RGB drawn at the middle of its three columns. */
function readCells(app) {
  return app.run(async () => {
    const out = {};
    for (const cell of document.querySelectorAll('.cell')) {
      const canvas = cell.querySelector('canvas');
      const label = cell.querySelector('.se')?.textContent.trim();
      if (!canvas || !label || !canvas.width) continue;
      const ctx = canvas.getContext('2d');
      const side = Math.min(canvas.width, canvas.height);
      const y = Math.floor(canvas.height / 2);
      out[label] = [-1, 0, 1].map((k) => Array.from(ctx.getImageData(Math.floor(canvas.width / 2 + k * side * 0.3), y, 1, 1).data.slice(0, 3)));
    }
    return out;
  });
}

const grey = (lo, hi) => (px) => px.every((v) => v >= lo && v <= hi);
const black = grey(0, 8);
const mid = grey(100, 156);
const white = grey(247, 255);
const EXPECTED = {
  'Se 1': [black, mid, white],
  'Se 2': [([r, g, b]) => r > 240 && g < 15 && b < 15, ([r, g, b]) => g > 240 && r < 15 && b < 15, ([r, g, b]) => b > 240 && r < 15 && g < 15],
  'Se 3': [white, mid, black],
  'Se 4': [black, white, black],
  'Se 5': [black, mid, white],
};
/** The 1-bit series' second frame. */
const SECOND_FRAME = [white, black, white];

const matches = (shown, tests) => !!shown && tests.every((t, k) => t(shown[k]));

test('files from other encoders are drawn as their references draw them', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-encoders-'));
  const files = makeStudy(dir);
  const app = await Desktop.start(program, { args: files });
  try {
    await app.ready();
    await app.run(async () => {
      while (!document.querySelector('.sb-layouts button[aria-label="1"]')) await new Promise((r) => setTimeout(r, 50));
      document.querySelector('.sb-layouts button[aria-label="1"]').click();
    });
    const label = () => app.run(async () => document.querySelector('.cell .se')?.textContent.trim() ?? '');
    await waitFor('a series in the cell', async () => (await label()) !== '', 60000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const [dx, dy] = await app.pageOffset(win);
    const centre = await app.run(async () => {
      const r = document.querySelector('.cell canvas').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    });
    app.xdotool('mousemove', '--window', win, String(centre.x + dx), String(centre.y + dy));
    const wrong = [];
    const drawn = async (name, tests, what = '') => {
      let shown = {};
      await waitFor(name, async () => matches((shown = await readCells(app))[name], tests), 20000).catch(() => {});
      if (!matches(shown[name], tests)) wrong.push(`${name}${what}: ${JSON.stringify(shown[name])}`);
    };
    // Series after series with the arrow keys through the X server (on past
    // the last one, then back); the 1-bit series' second frame with the
    // mouse wheel over it.
    const checked = new Set();
    let key = 'Right';
    for (let step = 0; step < 12 && checked.size < Object.keys(EXPECTED).length; step++) {
      const now = await label();
      if (EXPECTED[now] && !checked.has(now)) {
        await drawn(now, EXPECTED[now]);
        if (now === 'Se 4') {
          app.xdotool('click', '5');
          await drawn(now, SECOND_FRAME, ' frame 2');
        }
        checked.add(now);
      }
      app.xdotool('windowfocus', '--sync', win);
      app.xdotool('key', key);
      const moved = await waitFor('the next series', async () => (await label()) !== now, 3000).then(() => true, () => false);
      if (!moved) key = key === 'Right' ? 'Left' : 'Right';
    }
    const status = await app.run(async () => document.querySelector('.statusbar .status')?.textContent ?? document.querySelector('.statusbar')?.textContent ?? '');
    assert.deepEqual(wrong, [], `drawn wrong (status "${status}")`);
    assert.deepEqual([...checked].sort(), Object.keys(EXPECTED).sort(), `every series shown (status "${status}")`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
