// Drawing with the pointer as a user moves it, through the X server: a press
// starts its measurement where it was made, whatever came just before it (a
// click with another tool, the keys that change tool and zoom), and a side
// button draws under the pointer. What is drawn on the screen is checked
// against what the measurement says.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
const PAGE = { width: 1280, height: 835 };
const SPACING = 0.98;

// The program with one 512² CT slice from its command line, its page 1280×835
// in a 1×2 layout; answers where the page starts on the screen and the centre
// of the first cell's image.
async function start(dir) {
  const file = makeSlice(dir, { size: 512, spacing: SPACING, name: 'ct512.dcm' });
  const app = await Desktop.start(program, { args: [file] });
  await app.ready();
  await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
  const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
  const [dx, dy] = await app.pageOffset(win);
  app.xdotool('windowsize', win, String(PAGE.width + dx), String(PAGE.height + dy));
  await waitFor('the page size', () => app.run(async (w, h) => innerWidth === w && innerHeight === h, PAGE.width, PAGE.height));
  await app.run(async () => {
    while (!document.querySelector('.sb-layouts button[aria-label="1×2"]')) await new Promise((r) => setTimeout(r, 50));
    document.querySelector('.sb-layouts button[aria-label="1×2"]').click();
  });
  await waitFor('two cells', () => app.run(async () => document.querySelectorAll('.cell').length === 2));
  const [, x, y] = app.xdotool('getwindowgeometry', win).match(/Position: (-?\d+),(-?\d+)/);
  const origin = { x: Number(x) + dx, y: Number(y) + dy };
  // The cell settles into its place in the new layout.
  let centre = null;
  await waitFor('the first cell in place', async () => {
    const now = await app.run(async () => {
      const r = document.querySelector('.cell[data-cell="0"] canvas').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), w: Math.round(r.width) };
    });
    const same = centre && now.x === centre.x && now.y === centre.y;
    centre = now;
    if (!same) await sleep(200);
    return same && now.w <= PAGE.width / 2 + 1;
  });
  app.xdotool('windowfocus', '--sync', win);
  // The releases the page has been handed, in page points: a drawing is
  // judged once its release has reached the page (a loaded machine hands the
  // page its queued moves later than two still looks at its overlay).
  await app.run(async () => {
    window.__releases = [];
    window.addEventListener('mouseup', (e) => e.isTrusted && window.__releases.push([e.clientX, e.clientY]), true);
  });
  releasesSeen = 0;
  return { app, origin, centre };
}

let releasesSeen = 0;

// Waits until the page has been handed a release at the page point `p`, later
// than any release waited for before.
async function releasedAt(app, p) {
  await waitFor(`the release at ${p}`, async () => {
    const all = await app.run(async () => window.__releases);
    const last = all[all.length - 1];
    if (all.length <= releasesSeen || !last || !near(last, p)) return false;
    releasesSeen = all.length;
    return true;
  }, 30000);
}

// What the first cell's overlay draws, in page points: lines (not the text
// boxes' zero-width links), ellipses, handle circles and text lines.
function overlay(app) {
  return app.run(async () => {
    const svg = document.querySelector('.cell[data-cell="0"] svg');
    const at = svg.getBoundingClientRect();
    const n = (e, a) => Number(e.getAttribute(a));
    const lines = [...svg.querySelectorAll('line')]
      .filter((e) => Number(e.getAttribute('stroke-width')) > 0)
      .map((e) => [at.left + n(e, 'x1'), at.top + n(e, 'y1'), at.left + n(e, 'x2'), at.top + n(e, 'y2')]);
    const ellipses = [...svg.querySelectorAll('ellipse')].map((e) => [at.left + n(e, 'cx'), at.top + n(e, 'cy'), n(e, 'rx'), n(e, 'ry')]);
    const circles = [...svg.querySelectorAll('circle')].map((e) => [at.left + n(e, 'cx'), at.top + n(e, 'cy')]);
    const texts = [...svg.querySelectorAll('text tspan')].map((e) => e.textContent.trim()).filter(Boolean);
    return { lines, ellipses, circles, texts };
  });
}

// Waits until the overlay has held still for a moment and answers it.
async function settled(app, ready) {
  let last = '';
  let shown = null;
  await waitFor('the overlay to settle', async () => {
    shown = await overlay(app);
    const now = JSON.stringify(shown);
    const still = now === last && ready(shown);
    last = now;
    if (!still) await sleep(250);
    return still;
  }, 20000).catch(() => {});
  return shown;
}

const near = (a, b, tolerance = 2) => Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance;

// A press and drag as xdotool gives it: down at `from`, five moves 40 ms
// apart, up at `to` (screen points).
async function drag(app, from, to) {
  app.xdotool('mousemove', String(from[0]), String(from[1]));
  app.xdotool('mousedown', '1');
  for (let i = 1; i <= 5; i++) {
    app.xdotool('mousemove', String(Math.round(from[0] + ((to[0] - from[0]) * i) / 5)), String(Math.round(from[1] + ((to[1] - from[1]) * i) / 5)));
    await sleep(40);
  }
  app.xdotool('mouseup', '1');
}

// Line-coloured screen pixels (the yellow and green of measurements, not the
// grey image) within `reach` of the page point `p`.
function colouredNear(shot, origin, p, reach = 2) {
  let n = 0;
  for (let y = p[1] - reach; y <= p[1] + reach; y++) {
    for (let x = p[0] - reach; x <= p[0] + reach; x++) {
      const i = ((origin.y + Math.round(y)) * shot.width + origin.x + Math.round(x)) * 3;
      const [r, g, b] = [shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]];
      if (g - b > 60 && (g - r > 60 || r - b > 60)) n++;
    }
  }
  return n;
}

test('a drawing starts where it was pressed after a click with another tool, the tool key and Shift+Z', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-input-'));
  let app;
  try {
    const started = await start(dir);
    app = started.app;
    const { origin, centre } = started;
    const screen = (p) => [origin.x + p[0], origin.y + p[1]];
    const length = (shown, { a, b, click }) => {
      assert.equal(shown.lines.length, 1, `one length line: ${JSON.stringify(shown)}`);
      const [x1, y1, x2, y2] = shown.lines[0];
      assert.ok(near([x1, y1], a) && near([x2, y2], b), `the line runs ${[x1, y1]} → ${[x2, y2]}, pressed at ${a}, let go at ${b}`);
      assert.deepEqual(shown.texts.filter((t) => /mm$/.test(t)), [`${(200 * SPACING).toFixed(1)} mm`]);
      // The screen shows the line from the press to the release, and nothing at the earlier click.
      const shot = app.grabScreen();
      for (const f of [0.1, 0.3, 0.5, 0.7, 0.9])
        assert.ok(colouredNear(shot, origin, [a[0] + (b[0] - a[0]) * f, a[1]]) > 0, `no line drawn ${f} of the way`);
      assert.equal(colouredNear(shot, origin, click, 6), 0, 'something is drawn at the earlier click');
      const wrong = [(click[0] + b[0]) / 2, (click[1] + b[1]) / 2];
      assert.equal(colouredNear(shot, origin, wrong, 1), 0, 'a line is drawn from the earlier click');
    };
    // Each drawing tool after a click with the default tool elsewhere, its
    // key and Zoom 100% typed at once, as a user does.
    const cases = [
      { key: 'l', click: [centre.x - 150, centre.y + 140], a: [centre.x - 100, centre.y - 60], b: [centre.x + 100, centre.y - 60], check: length },
      {
        key: 'e', click: [centre.x + 150, centre.y + 150], a: [centre.x - 80, centre.y - 70], b: [centre.x + 80, centre.y + 30],
        check(shown, { a, b }) {
          assert.equal(shown.ellipses.length, 1, `one ellipse: ${JSON.stringify(shown)}`);
          const [cx, cy, rx, ry] = shown.ellipses[0];
          assert.ok(near([cx, cy], [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]) && near([rx, ry], [80, 50]), `the ellipse ${shown.ellipses[0]}, dragged ${a} → ${b}`);
        },
      },
      {
        key: 'u', click: [centre.x - 160, centre.y - 150], a: [centre.x + 40, centre.y + 90],
        check(shown, { a, click }) {
          assert.ok(shown.circles.some((c) => near(c, a)), `no probe at the press ${a}: ${JSON.stringify(shown.circles)}`);
          assert.ok(!shown.circles.some((c) => near(c, click, 20)), `a probe at the earlier click ${click}: ${JSON.stringify(shown.circles)}`);
        },
      },
    ];
    for (const c of cases) {
      app.xdotool('key', 'Escape');  // back to the default tool
      app.xdotool('mousemove', ...screen(c.click).map(String));
      app.xdotool('click', '1');
      app.xdotool('key', c.key);
      app.xdotool('key', 'shift+z');
      if (c.b) await drag(app, screen(c.a), screen(c.b));
      else {
        app.xdotool('mousemove', ...screen(c.a).map(String));
        app.xdotool('click', '1');
      }
      await releasedAt(app, c.b ?? c.a);
      // The pointer leaves the image, so that no hover changes what is drawn.
      app.xdotool('mousemove', String(origin.x + 5), String(origin.y + PAGE.height - 5));
      const shown = await settled(app, (s) => s.lines.length + s.ellipses.length + s.circles.length > 0);
      c.check(shown, c);
      // The finished measurement is the selected one: Delete takes it away for the next case.
      app.xdotool('key', 'Delete');
      await waitFor('the measurement deleted', async () => {
        const s = await overlay(app);
        return s.lines.length + s.ellipses.length + s.circles.length === 0;
      });
    }
  } finally {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Makes the page busy for `ms` inside the handler of the next real `type`
// event, as a heavy render does: meanwhile WebKitGTK holds the mouse events
// after an unanswered one, while a key goes to the page at once.
function busyOnNext(app, type, ms) {
  return app.run(async (type, ms) => {
    window.addEventListener(type, (e) => {
      const end = performance.now() + ms;
      while (e.isTrusted && performance.now() < end);
    }, { capture: true, once: true });
  }, type, ms);
}

test('on a busy page, a key typed after a click never gives that click to the new tool', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-busy-'));
  let app;
  try {
    const started = await start(dir);
    app = started.app;
    const { origin, centre } = started;
    const screen = (p) => [origin.x + p[0], origin.y + p[1]];
    const click = [centre.x + 150, centre.y + 150];
    const a = [centre.x - 80, centre.y - 70];
    const b = [centre.x + 80, centre.y + 30];
    const ellipseOf = (shown) => shown.ellipses.map(([cx, cy, rx, ry]) => [[cx - rx, cy - ry], [cx + rx, cy + ry]]);
    // The click reaches the page after the key that chose the ellipse; the
    // drag, typed after both, draws the ellipse from its own press.
    await busyOnNext(app, 'mousemove', 1500);
    app.xdotool('mousemove', ...screen(click).map(String));
    app.xdotool('click', '1');
    app.xdotool('key', 'e');
    await waitFor('the ellipse tool', () => app.run(async () => document.querySelector('.toolbar [role=radio][aria-checked=true]')?.textContent.trim() === 'ROI'));
    await drag(app, screen(a), screen(b));
    await releasedAt(app, b);
    app.xdotool('mousemove', String(origin.x + 5), String(origin.y + PAGE.height - 5));
    let shown = await settled(app, (s) => s.ellipses.length > 0);
    assert.equal(ellipseOf(shown).length, 1, `one ellipse: ${JSON.stringify(shown)}`);
    const [from, to] = ellipseOf(shown)[0];
    assert.ok(near(from, a) && near(to, b), `the ellipse spans ${from} → ${to}, dragged ${a} → ${b}`);
    app.xdotool('key', 'Delete');
    await waitFor('the ellipse deleted', async () => (await overlay(app)).ellipses.length === 0);

    // Zoom 100% typed before a drag reaches the page after the drag's press:
    // the drawing begun at the old zoom begins again at Zoom 100%, between
    // the press and the release.
    await busyOnNext(app, 'keydown', 1500);
    app.xdotool('key', 'e');
    app.xdotool('key', 'shift+z');
    await drag(app, screen(a), screen(b));
    await releasedAt(app, b);
    app.xdotool('mousemove', String(origin.x + 5), String(origin.y + PAGE.height - 5));
    await waitFor('Zoom 100%', () => app.run(async () => document.querySelector('.cell[data-cell="0"]').textContent.includes('Zoom 100%')));
    shown = await settled(app, (s) => s.ellipses.length > 0);
    assert.equal(ellipseOf(shown).length, 1, `one ellipse after Zoom 100%: ${JSON.stringify(shown)}`);
    const [from2, to2] = ellipseOf(shown)[0];
    assert.ok(near(from2, a) && near(to2, b), `the ellipse spans ${from2} → ${to2}, dragged ${a} → ${b} after Zoom 100%`);
  } finally {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the forward button and Ctrl+] draw their length from the pointer, not a menu bar lower', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-side-'));
  let app;
  try {
    const started = await start(dir);
    app = started.app;
    const { origin, centre } = started;
    const screen = (p) => [origin.x + p[0], origin.y + p[1]].map(String);
    // The forward action draws a length from the press (the default setting).
    const ways = [
      { name: 'mouse button 9', down: ['mousedown', '9'], up: ['mouseup', '9'] },
      { name: 'Ctrl+]', down: ['keydown', 'ctrl+bracketright'], up: ['keyup', 'ctrl+bracketright'] },
    ];
    for (const [i, way] of ways.entries()) {
      const a = [centre.x - 120, centre.y - 100 + 120 * i];
      const b = [centre.x + 80, centre.y - 100 + 120 * i];
      app.xdotool('mousemove', ...screen(a));
      app.xdotool(...way.down);
      // A key has no position of its own: the shell takes the pointer's when it
      // handles the key, so the pointer waits for that.
      await waitFor('the forward press', () => app.run(async () => document.documentElement.dataset.clvSideButton?.startsWith('down 4')));
      for (let k = 1; k <= 5; k++) {
        app.xdotool('mousemove', ...screen([a[0] + ((b[0] - a[0]) * k) / 5, a[1]]));
        await sleep(40);
      }
      // The key's release comes by another road than the pointer's moves: let
      // the page have the last move first, as it has when a user lets go.
      await waitFor('the last move', () => app.run(async (x) => window.__lastMove?.[0] === x, b[0]));
      app.xdotool(...way.up);
      app.xdotool('mousemove', String(origin.x + 5), String(origin.y + PAGE.height - 5));
      const shown = await settled(app, (s) => s.lines.length > i);
      assert.equal(shown.lines.length, i + 1, `${way.name}: ${JSON.stringify(shown)}`);
      const [x1, y1, x2, y2] = shown.lines[i];
      assert.ok(near([x1, y1], a) && near([x2, y2], b), `${way.name}: the line runs ${[x1, y1]} → ${[x2, y2]}, pressed at ${a}, let go at ${b}`);
      const shot = app.grabScreen();
      assert.ok(colouredNear(shot, origin, [(a[0] + b[0]) / 2, a[1]]) > 0, `${way.name}: no line drawn under the pointer's path`);
    }
  } finally {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
