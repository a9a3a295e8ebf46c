// The toolbar and the keyboard map of the real desktop program act on the
// image: a click on "Invert" (real pointer input) inverts the grey levels, and
// the R key (real key input) turns the image a quarter.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;

/** Grey levels of the cell's canvas at the centre and 30 canvas pixels above, below, left and right of it. */
const samples = (app) =>
  app.run(async () => {
    const canvas = document.querySelector('.cell[data-cell="0"] canvas');
    const ctx = canvas.getContext('2d');
    const cx = canvas.width >> 1;
    const cy = canvas.height >> 1;
    const at = (x, y) => ctx.getImageData(x, y, 1, 1).data[0];
    return { centre: at(cx, cy), top: at(cx, cy - 30), bottom: at(cx, cy + 30), left: at(cx - 30, cy), right: at(cx + 30, cy) };
  });

test('a toolbar button and a shortcut key act on the image', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-toolbar-'));
  const file = makeSlice(dir);
  const app = await Desktop.start(program, { args: [file] });
  try {
    await app.ready();
    await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    let before;
    await waitFor('a drawn image', async () => (before = await samples(app)).centre > 100, 20000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const invert = await app.run(async () => {
      const r = [...document.querySelectorAll('.toolbar button.tool-button')].find((b) => b.textContent === 'Invert').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    });
    const [dx, dy] = await app.pageOffset(win);
    app.xdotool('mousemove', '--window', win, String(invert.x + dx), String(invert.y + dy));
    app.xdotool('click', '1');
    let inverted;
    await waitFor('the inverted image', async () => Math.abs((inverted = await samples(app)).centre - (255 - before.centre)) <= 3, 10000).catch(() => {});
    assert.ok(Math.abs(inverted.centre - (255 - before.centre)) <= 3, `centre ${before.centre} → ${inverted.centre}`);

    app.xdotool('windowfocus', '--sync', win);
    app.xdotool('key', 'r');
    let turned;
    const quarter = (s) => Math.abs(s.right - inverted.top) <= 3 || Math.abs(s.right - inverted.bottom) <= 3;
    await waitFor('the turned image', async () => quarter((turned = await samples(app))) && Math.abs(turned.right - inverted.right) > 10, 10000).catch(() => {});
    assert.ok(quarter(turned) && Math.abs(turned.right - inverted.right) > 10, `before ${JSON.stringify(inverted)}, after ${JSON.stringify(turned)}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
