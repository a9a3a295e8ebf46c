// The real desktop program: a 300-slice 512 × 512 CT opens in MPR with its
// three planes drawn and the 3D view renders it; after MPR the cell shows its
// series as before.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep, waitFor } from './desktop.mjs';
import { litIn, openInMpr, show3d, statusOf, writeMarked, writeOneMarked, writeSeries } from './mpr.mjs';

const program = process.env.CALVORA;

test('a 300-slice 512² CT opens in MPR with its three planes drawn and renders in 3D', { timeout: 900000 }, async () => {
  const { app, dir, shownMs } = await openInMpr(program, (d) => writeSeries(d, 512, 300), 300, 'BIG');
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

// The white pixels (the mark; the body is grey) of the canvas under `selector`, once two frames have been drawn.
const whiteIn = (app, selector) =>
  app.run(async (sel) => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const canvas = document.querySelector(`${sel} canvas`);
    const c = document.createElement('canvas');
    c.width = canvas.width;
    c.height = canvas.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const { data } = ctx.getImageData(0, 0, c.width, c.height);
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 240) n++;
    return n;
  }, selector);

test('the axial plane labelled with the stack’s number of the marked image shows the mark', { timeout: 600000 }, async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-mpr-'));
  const slices = 24;
  writeOneMarked(dir, slices, 6);
  const app = await Desktop.start(program, { args: [dir] });
  try {
    await app.ready();
    const im = () => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent);
    await waitFor('the series', async () => (await im()) === `Im 1/${slices}`, 120000);
    // The stack's number of the marked image: the image that shows the mark.
    let stackIm = null;
    for (let k = 1; k <= slices && !stackIm; k++) {
      await waitFor(`Im ${k}`, async () => (await im()) === `Im ${k}/${slices}`, 30000);
      if ((await whiteIn(app, '.cell[data-cell="0"]')) > 50) stackIm = `Im ${k}/${slices}`;
      else await app.run(async () => window.dispatchEvent(new KeyboardEvent('keydown', { code: 'ArrowDown', key: 'ArrowDown', bubbles: true })));
    }
    assert.ok(stackIm, 'the stack shows the mark on one image');
    await app.run(async () => [...document.querySelectorAll('.tool-button')].find((b) => /^MPR/.test(b.textContent)).click());
    await waitFor('the planes', async () => (await app.run(async () => document.querySelector('.mpr-title')?.textContent)) === `MPR · ONE MARK · ${slices} ภาพ`, 120000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const offset = await app.pageOffset(win);
    const plane = await app.run(async () => {
      const r = document.querySelector('[data-plane="axial"] .mpr-viewport').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    });
    app.xdotool('mousemove', '--window', win, String(plane[0] + offset[0]), String(plane[1] + offset[1]));
    const label = () => app.run(async () => document.querySelector('[data-plane="axial"] .mpr-bottom-left div')?.textContent ?? '');
    // The wheel through the X server, one slice a turn, down and then up until the plane reads the stack's number.
    const seen = [await label()];
    for (const button of ['5', '4']) {
      for (let i = 0; i < slices + 2 && seen.at(-1) !== stackIm; i++) {
        const before = seen.at(-1);
        app.xdotool('click', button);
        await waitFor('the next slice', async () => (await label()) !== before, 5000).catch(() => {});
        seen.push(await label());
        if (seen.at(-1) === before) break;
      }
      await sleep(0);
    }
    assert.equal(seen.at(-1), stackIm, `the axial plane read ${seen.join(' → ')}`);
    const white = await whiteIn(app, '[data-plane="axial"]');
    assert.ok(white > 50, `the axial plane at ${stackIm} shows the mark: ${white} white pixels`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
