// A native tooltip over the page leaves no hole when it closes: what it
// covered is drawn again at once, read back from the X server. A disabled
// entry of the View menu (nothing on the page changes when the pointer leaves
// it) and a toolbar button, without and with a window manager.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const program = process.env.CALVORA;

/** The centre of the first element of `selector` whose text holds `text`. */
const centreOf = (app, selector, text) =>
  app.run(async (selector, text) => {
    const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), disabled: el.disabled };
  }, selector, text);

/** A point of the toolbar's own background: no title and nothing that changes under the pointer. */
const quietPoint = (app) =>
  app.run(async () => {
    const bar = document.querySelector('header.toolbar');
    const r = bar.getBoundingClientRect();
    const y = Math.round(r.y + r.height / 2);
    for (let x = Math.round(r.right) - 4; x > r.x; x -= 4) if (document.elementFromPoint(x, y) === bar) return { x, y };
    throw new Error('the toolbar has no empty place');
  });

/** The pixels of `rect` in a screen grab. */
function pixels(grab, { x, y, width, height }) {
  const out = Buffer.alloc(width * height * 3);
  for (let row = 0; row < height; row++) {
    const from = ((y + row) * grab.width + x) * 3;
    grab.rgb.copy(out, row * width * 3, from, from + width * 3);
  }
  return out;
}

function differing(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}

/**
 * A grab once the page has drawn what it holds (two of its frames have gone
 * by) and the screen has then stayed the same for half a second: two grabs
 * alike in a row can both come before a busy program draws the page's last
 * change (a menu just opened).
 */
async function settledGrab(app) {
  await app.run(async () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  let last = app.grabScreen();
  let since = Date.now();
  return waitFor('the screen to settle', () => {
    const now = app.grabScreen();
    if (!now.rgb.equals(last.rgb)) {
      last = now;
      since = Date.now();
      return false;
    }
    return Date.now() - since >= 500 && now;
  });
}

/** Shown windows of the program other than its main window: its tooltips. */
function tooltips(app, main) {
  const ids = (app.xdotoolMaybe('search', '--onlyvisible', '--class', '^calvora$') ?? '').split('\n').filter(Boolean);
  return ids.filter((id) => id !== main);
}

function geometryOf(app, id) {
  const g = Object.fromEntries(app.xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

/**
 * Rests the pointer on `target` until its tooltip shows. GTK starts a
 * tooltip's delay only on pointer motion, and the end of its browse mode (half
 * a second after the last tooltip closed, whenever its main loop gets to it)
 * cancels a delay still pending and forgets the tooltip: a pointer that comes
 * to rest just then shows nothing until it moves again. A hand on a mouse
 * moves again; so does this, one pixel within the target, each time no
 * tooltip has come for a while longer.
 */
async function hoverUntilTooltip(app, win, move, target, what) {
  move(target);
  let tip;
  for (let attempt = 1, end = Date.now() + 20000; ; attempt++) {
    const patience = Date.now() + 1000 * attempt;
    while (!(tip = tooltips(app, win)[0]) && Date.now() < Math.min(patience, end)) await sleep(100);
    if (tip) return tip;
    if (Date.now() >= end) throw new Error(`timed out waiting for the tooltip of ${what}`);
    move({ x: target.x + (attempt % 2), y: target.y });
  }
}

/**
 * Shows the tooltip of `target`, leaves it for `quiet` until the tooltip has
 * gone, and checks that the screen where the tooltip was shows again what it
 * showed before.
 */
async function tooltipLeavesNoHole(app, win, [dx, dy], quiet, target, what) {
  const move = ({ x, y }) => app.xdotool('mousemove', '--window', win, String(x + dx), String(y + dy));
  move(quiet);
  await waitFor('no tooltip', () => tooltips(app, win).length === 0);
  // The page has the pointer where it is (and has left the hover of what it was on).
  await waitFor('the page to see the pointer', () =>
    app.run(async ({ x, y }) => window.__lastMove?.[0] === x && window.__lastMove?.[1] === y, quiet));
  const before = await settledGrab(app);
  const tip = await hoverUntilTooltip(app, win, move, target, what);
  const rect = geometryOf(app, tip);
  move(quiet);
  await waitFor(`the tooltip of ${what} to close`, () => !tooltips(app, win).includes(tip));
  const want = pixels(before, rect);
  let off = -1;
  await waitFor(`the place of the tooltip of ${what} drawn again`, () => (off = differing(pixels(app.grabScreen(), rect), want)) === 0)
    .catch(() => {});
  assert.equal(off, 0, `${what}: ${off} of ${rect.width * rect.height} pixels where its tooltip was (${JSON.stringify(rect)}) are not the page's`);
}

for (const windowManager of [false, true]) {
  test(`a closed tooltip leaves the page drawn where it was (${windowManager ? 'openbox' : 'no window manager'})`, async (t) => {
    const dir = mkdtempSync(join(homedir(), '.clv-desktop-tooltips-'));
    const file = makeSlice(dir);
    const app = await Desktop.start(program, { args: [file], windowManager });
    try {
      await app.ready();
      await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
      await app.run(async () => {
        while (!document.querySelector('.sb-layouts button[aria-label="1"]')) await new Promise((r) => setTimeout(r, 50));
        document.querySelector('.sb-layouts button[aria-label="1"]').click();
      });
      await waitFor('one cell', () => app.run(async () => document.querySelectorAll('.cell').length === 1));
      const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
      const offset = await app.pageOffset(win);
      const quiet = await quietPoint(app);

      await t.test('a toolbar button', async () => {
        const invert = await centreOf(app, '.toolbar button.tool-button', 'Invert');
        await tooltipLeavesNoHole(app, win, offset, quiet, invert, 'the Invert button');
      });

      await t.test('the disabled Show lines entry of the View menu', async () => {
        const viewButton = await centreOf(app, 'button[aria-haspopup=menu]', 'แสดง ▾');
        app.xdotool('mousemove', '--window', win, String(viewButton.x + offset[0]), String(viewButton.y + offset[1]));
        app.xdotool('click', '1');
        await waitFor('the View menu', () => app.run(async () => !!document.querySelector('.view-menu')));
        const lines = await centreOf(app, '.view-menu button', '(Show lines)');
        assert.ok(lines.disabled, 'Show lines is disabled in one cell');
        await tooltipLeavesNoHole(app, win, offset, quiet, lines, 'the disabled Show lines entry');
        assert.ok(await app.run(async () => !!document.querySelector('.view-menu')), 'the View menu is still open');
      });
    } finally {
      await app.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
