// MPR in the real desktop program: generated series, opening them in MPR
// and reading what the planes and the 3D view draw.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { volumeSlice } from '../../ui/test/fixtures/volume.mjs';

/** A body of water with a ring of bone that widens and narrows, 1 mm slices. */
export function writeSeries(dir, size, slices) {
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

/** A 128² series with a bright block at the patient's left front: a mirrored image shows it on the left. */
export function writeMarked(dir, slices) {
  const value = (i, j) => (i >= 88 && i <= 112 && j >= 40 && j <= 60 ? 1000 : Math.hypot(i - 64, j - 64) < 56 ? 0 : -1000);
  for (let k = 0; k < slices; k++) {
    const bytes = volumeSlice({ size: 128, k, value, study: '2.25.4343.2000', series: '2.25.4343.2001', sop: `2.25.4343.2${k + 1}`, description: 'MARKED', name: 'MPR^LEFT', seriesNumber: 4 });
    writeFileSync(join(dir, `IM${String(k + 1).padStart(4, '0')}.dcm`), bytes);
  }
}

/**
 * A 64² series of `slices` 2 mm slices, instance 1 at the feet (the volume's
 * own slice order runs the other way), with a white block on instance
 * `marked` only (the body is grey).
 */
export function writeOneMarked(dir, slices, marked) {
  for (let k = 0; k < slices; k++) {
    const value = (i, j) => (k === marked - 1 && i >= 20 && i <= 44 && j >= 20 && j <= 44 ? 1000 : Math.hypot(i - 32, j - 32) < 28 ? 0 : -1000);
    const bytes = volumeSlice({ size: 64, k, value, study: '2.25.4343.3000', series: '2.25.4343.3001', sop: `2.25.4343.3${k + 1}`, gap: 2, description: 'ONE MARK', name: 'MPR^MARK', seriesNumber: 5 });
    writeFileSync(join(dir, `IM${String(k + 1).padStart(4, '0')}.dcm`), bytes);
  }
}

/** The lit pixels (any channel sum above 30) of the canvas under `selector`. */
export const litIn = (app, selector) =>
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

/** The mean brightness of the canvas under `selector` in a 32 × 16 grid, or null before it is drawn. */
export const gridOf = (app, selector) =>
  app.run(async (sel) => {
    const canvas = document.querySelector(`${sel} canvas`);
    if (!canvas || !canvas.width) return null;
    const c = document.createElement('canvas');
    c.width = 32;
    c.height = 16;
    const ctx = c.getContext('2d');
    ctx.drawImage(canvas, 0, 0, 32, 16);
    const { data } = ctx.getImageData(0, 0, 32, 16);
    return Array.from({ length: 32 * 16 }, (_, i) => (data[i * 4] + data[i * 4 + 1] + data[i * 4 + 2]) / 3);
  }, selector);

/** Starts `program` on the series `write` puts in a new folder and shows it in MPR; answers the program and its folder. */
export async function openInMpr(program, write, slices, description) {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-mpr-'));
  write(dir);
  const app = await Desktop.start(program, { args: [dir] });
  await app.ready();
  await waitFor('all slices', async () => (await app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent)) === `Im 1/${slices}`, 240000);
  const started = Date.now();
  await app.run(async () => document.querySelector('button[title^="MPR: ดู axial"]').click());
  await waitFor('the planes', async () => (await app.run(async () => document.querySelector('.mpr-title')?.textContent)) === `MPR · ${description} · ${slices} ภาพ`, 240000);
  return { app, dir, shownMs: Date.now() - started };
}

export const statusOf = (app) => app.run(async () => document.querySelector('.status-message')?.textContent ?? '');

export async function show3d(app) {
  await app.run(async () => [...document.querySelectorAll('.mpr-header [role=radio]')].find((b) => b.textContent === '3D').click());
  let lit3d = 0;
  await waitFor('the 3D view', async () => (lit3d = await litIn(app, '.mpr-3d')) > 2000, 180000).catch(() => {});
  assert.ok(lit3d > 2000, `3D: ${lit3d} lit pixels; status ${await statusOf(app)}`);
  // The view is being made until its button says so no longer.
  await waitFor('the 3D view made', async () => !(await app.run(async () => !!document.querySelector('.mpr-header [role=radio][aria-busy]'))), 180000);
}
