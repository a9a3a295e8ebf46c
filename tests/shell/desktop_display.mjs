// The desktop program (WebKitGTK's GL) shows stored values exactly at the top
// of their range: CT of a 16-bit signed slice with rescale at 3000 and -1024 HU
// and unsigned MR at 65534, each one-value step visible through a window one
// value wide (below it black, at it mid-grey, above it white).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { makeStepSlice } from './slice.mjs';

const program = process.env.CALVORA;

const SLICES = [
  { name: 'ct-3000', number: 1, modality: 'CT', signed: true, stored: [4023, 4024, 4025], intercept: -1024, center: 3000 },
  { name: 'ct-minus-1024', number: 2, modality: 'CT', signed: true, stored: [-1, 0, 1], intercept: -1024, center: -1024 },
  { name: 'mr-65534', number: 3, modality: 'MR', signed: false, stored: [65533, 65534, 65535], center: 65534 },
];

test('CT above 2048 HU, CT at -1024 HU and MR up to 65535 display value for value', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-display-'));
  const files = SLICES.map((s) => makeStepSlice(dir, s));
  const app = await Desktop.start(program, { args: files });
  try {
    await app.ready();
    await app.run(async () => {
      while (!document.querySelector('.sb-layouts button[aria-label="1×3"]')) await new Promise((r) => setTimeout(r, 50));
      document.querySelector('.sb-layouts button[aria-label="1×3"]').click();
    });
    await waitFor('three series in three cells', () =>
      app.run(async () => new Set([...document.querySelectorAll('.cell .se')].map((e) => e.textContent.trim())).size === 3), 60000);
    // The middle row of each cell's canvas, at the centres of the three columns.
    const read = () => app.run(async () => {
      const out = {};
      for (const c of document.querySelectorAll('.cell')) {
        const canvas = c.querySelector('canvas');
        const row = canvas.getContext('2d').getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
        out[c.querySelector('.se').textContent.trim()] = [0.2, 0.5, 0.8].map((f) => row[Math.floor(canvas.width * f) * 4]);
      }
      return out;
    });
    let shown = {};
    const exact = ([lo, mid, hi]) => lo <= 8 && hi >= 247 && mid > 100 && mid < 156;
    await waitFor('the three images', async () => {
      shown = await read();
      return Object.keys(shown).length === 3 && Object.values(shown).every(exact);
    }, 20000).catch(() => {});
    for (const s of SLICES) assert.ok(exact(shown[`Se ${s.number}`] ?? []), `${s.name}: ${JSON.stringify(shown)}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
