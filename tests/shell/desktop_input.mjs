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
// Two bright ellipses for automatic sizing, one under the earlier click of
// the drawing cases, in the slice's columns and rows (its centre is 256, 256).
const LUMPS = [[406, 106, 30, 15], [76, 436, 30, 15]];

// The program with one 512² CT slice from its command line, its page 1280×835
// in a 1×2 layout; answers where the page starts on the screen and the centre
// of the first cell's image.
async function start(dir) {
  const file = makeSlice(dir, { size: 512, spacing: SPACING, name: 'ct512.dcm', lumps: LUMPS });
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
// boxes' zero-width links), ellipses, handle circles, the vertices of
// polylines and paths, and text lines.
function overlay(app) {
  return app.run(async () => {
    const svg = document.querySelector('.cell[data-cell="0"] svg');
    const at = svg.getBoundingClientRect();
    const n = (e, a) => Number(e.getAttribute(a));
    const page = (x, y) => [at.left + x, at.top + y];
    const lines = [...svg.querySelectorAll('line')]
      .filter((e) => Number(e.getAttribute('stroke-width')) > 0)
      .map((e) => [at.left + n(e, 'x1'), at.top + n(e, 'y1'), at.left + n(e, 'x2'), at.top + n(e, 'y2')]);
    const ellipses = [...svg.querySelectorAll('ellipse')].map((e) => [at.left + n(e, 'cx'), at.top + n(e, 'cy'), n(e, 'rx'), n(e, 'ry')]);
    const circles = [...svg.querySelectorAll('circle')].map((e) => [at.left + n(e, 'cx'), at.top + n(e, 'cy')]);
    const pairs = (text) => {
      const v = (text.match(/-?[\d.]+(e-?\d+)?/g) ?? []).map(Number);
      const out = [];
      for (let i = 0; i + 1 < v.length; i += 2) out.push(page(v[i], v[i + 1]));
      return out;
    };
    const polylines = [
      ...[...svg.querySelectorAll('polyline')].map((e) => pairs(e.getAttribute('points') ?? '')),
      ...[...svg.querySelectorAll('path')].filter((e) => !e.closest('defs')).map((e) => pairs(e.getAttribute('d') ?? '')),
    ].filter((p) => p.length);
    const texts = [...svg.querySelectorAll('text tspan')].map((e) => e.textContent.trim()).filter(Boolean);
    return { lines, ellipses, circles, polylines, texts };
  });
}

// Every point the overlay draws a line, an outline or a handle through: line
// ends, polyline and path vertices, handles, and the corners of the box an
// ellipse is drawn in.
function drawnPoints(shown) {
  return [
    ...shown.lines.flatMap(([x1, y1, x2, y2]) => [[x1, y1], [x2, y2]]),
    ...shown.ellipses.flatMap(([cx, cy, rx, ry]) => [[cx - rx, cy - ry], [cx + rx, cy + ry]]),
    ...shown.circles,
    ...shown.polylines.flat(),
  ];
}

const drawnAnything = (s) => s.lines.length + s.ellipses.length + s.circles.length + s.polylines.length > 0;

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

// A read-out line as it should be: the text, or a pattern it matches.
const reads = (t, want) => (want instanceof RegExp ? want.test(t) : t === want);

const near = (a, b, tolerance = 2) => Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance;

// A press and drag as xdotool gives it: down at the first point, five moves
// 40 ms apart to each next one, up at the last (screen points).
async function drag(app, ...path) {
  app.xdotool('mousemove', String(path[0][0]), String(path[0][1]));
  app.xdotool('mousedown', '1');
  for (const [from, to] of path.slice(0, -1).map((p, i) => [p, path[i + 1]])) {
    for (let i = 1; i <= 5; i++) {
      app.xdotool('mousemove', String(Math.round(from[0] + ((to[0] - from[0]) * i) / 5)), String(Math.round(from[1] + ((to[1] - from[1]) * i) / 5)));
      await sleep(40);
    }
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

// Millimetres of `px` screen pixels at Zoom 100%.
const mm = (px) => px * SPACING;

// Every drawing tool of the toolbar, drawn as a user draws it, in points from
// the image's centre: `steps` are drags (press at the first point, moves
// through the rest, release at the last), clicks, double clicks and text typed
// into the prompt. The drawing must pass through `points` (its press first,
// for the tools drawn from it), the screen must show it at `mark` (the press,
// unless the drawing only starts its box there), and its read-out must be `texts` (a pattern where
// the value depends on which pixels are in, not on where the press was).
// The slice's value at column c, row r is (8c + 4r) mod 1000; at Zoom 100%
// the image's centre is pixel 256, 256.
const DRAWINGS = [
  { tool: 'Length', key: 'l', steps: [['drag', [-100, -60], [100, -60]]], points: [[-100, -60], [100, -60]], texts: [`${mm(200).toFixed(1)} mm`] },
  {
    tool: 'ROI', key: 'e', steps: [['drag', [-80, -70], [80, 30]]], points: [[-80, -70], [80, 30]], mark: [-80, -20],
    texts: [`Area: ${(Math.PI * mm(80) * mm(50)).toFixed(0)} mm²`, /^Mean: \d+ HU$/, /^Max: /, /^Min: /, /^Std Dev: /],
  },
  { tool: 'Probe', key: 'u', steps: [['click', [40, 90]]], points: [[40, 90]], texts: [`${(8 * (256 + 40) + 4 * (256 + 90)) % 1000} HU`] },
  {
    tool: 'Angle', key: 'a', steps: [['drag', [-100, -60], [60, -60]], ['click', [60, 80]]],
    points: [[-100, -60], [60, -60], [60, 80]], texts: ['90.0 °'],
  },
  {
    tool: 'Cobb', key: 'c', steps: [['drag', [-120, -80], [80, -80]], ['drag', [-100, 60], [0, -40]]],
    points: [[-120, -80], [80, -80], [-100, 60], [0, -40]], texts: ['45.00 °'],
  },
  {
    tool: 'CTR', key: 't', steps: [['drag', [-150, 60], [150, 60]], ['drag', [-60, 100], [90, 100]]],
    points: [[-150, 60], [150, 60], [-60, 100], [90, 100]], texts: ['CTR 0.50 (50%)'],
  },
  { tool: 'Arrow', key: 'n', steps: [['drag', [-90, -50], [70, 40]], ['type', 'x']], points: [[-90, -50], [70, 40]], texts: ['x'] },
  {
    tool: 'Polygon', key: 'g', steps: [['click', [-80, -60]], ['click', [80, -60]], ['click', [80, 40]], ['click', [-80, 40]], ['click', [-80, -60]]],
    points: [[-80, -60], [80, -60], [80, 40], [-80, 40]],
    texts: [`Area ${(mm(160) * mm(100)).toFixed(0)} mm²`, `Perimeter ${(2 * mm(260)).toFixed(0)} mm`],
  },
  {
    tool: 'Polyline', key: 'o', steps: [['click', [-100, -60]], ['click', [60, -60]], ['double', [60, 40]]],
    points: [[-100, -60], [60, -60], [60, 40]], texts: [`Length ${mm(260).toFixed(0)} mm`],
  },
  {
    tool: 'Deviation', key: 'd', steps: [['click', [-120, -80]], ['click', [120, -80]], ['click', [0, 20]]],
    points: [[-120, -80], [120, -80], [0, 20]], texts: [`Deviation ${mm(100).toFixed(1)} mm`],
  },
  // Sized from the lump under the click: its long axis across it (the short
  // one lies where the lump's pixels make its chord longest).
  {
    tool: 'Auto size', key: 'q', steps: [['click', [150, -150]]], points: [[120, -150], [180, -150]], mark: [150, -150],
    texts: [/^L: 5\d\.\d mm$/, /^W: 2\d\.\d mm$/],
  },
  { tool: 'Pencil', key: 'b', steps: [['drag', [-100, -40], [0, -40], [0, 60]]], points: [[-100, -40], [0, -40], [0, 60]] },
];

// Where every drawing begins its case: a click with the default tool, away
// from all of them, on the second lump.
const CLICK = [-180, 180];

test('every drawing starts where it was pressed after a click with another tool, the tool key and Shift+Z', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-input-'));
  let app;
  try {
    const started = await start(dir);
    app = started.app;
    const { origin, centre } = started;
    const at = (p) => [centre.x + p[0], centre.y + p[1]];
    const screen = (p) => [origin.x + centre.x + p[0], origin.y + centre.y + p[1]];
    const failures = [];
    for (const c of DRAWINGS) {
      app.xdotool('key', 'Escape');  // back to the default tool
      // The click, the tool's key and Zoom 100% typed at once, as a user does.
      app.xdotool('mousemove', ...screen(CLICK).map(String));
      app.xdotool('click', '1');
      app.xdotool('key', c.key);
      app.xdotool('key', 'shift+z');
      let released = null;
      for (const [kind, ...p] of c.steps) {
        if (kind !== 'type') released = at(p[p.length - 1]);
        if (kind === 'drag') await drag(app, ...p.map(screen));
        else if (kind === 'type') {
          await waitFor('the prompt', () => app.run(async () => !!document.activeElement?.matches('.modal.prompt input')));
          app.xdotool('type', p[0]);
          app.xdotool('key', 'Return');
        } else {
          app.xdotool('mousemove', ...screen(p[0]).map(String));
          app.xdotool('click', ...(kind === 'double' ? ['--repeat', '2', '--delay', '80'] : []), '1');
        }
        // A user's next step comes a moment later, past the double-click wait.
        await sleep(500);
      }
      await releasedAt(app, released);
      // The pointer leaves the image, so that no hover changes what is drawn.
      app.xdotool('mousemove', String(origin.x + 5), String(origin.y + PAGE.height - 5));
      const shown = await settled(app, (s) => drawnAnything(s) && (!c.texts || s.texts.length >= c.texts.length));
      const drawn = drawnPoints(shown);
      const shot = app.grabScreen();
      const wrong = [
        ...c.points.map(at).filter((p) => !drawn.some((q) => near(q, p))).map((p) => `nothing drawn through ${p}`),
        ...(colouredNear(shot, origin, at(c.mark ?? c.points[0]), 8) ? [] : [`nothing on the screen at ${at(c.mark ?? c.points[0])}`]),
        ...(drawn.some((q) => near(q, at(CLICK), 20)) || colouredNear(shot, origin, at(CLICK), 6) ? [`something drawn at the earlier click ${at(CLICK)}`] : []),
      ];
      if (c.texts && !(shown.texts.length === c.texts.length && shown.texts.every((t, i) => reads(t, c.texts[i])))) wrong.push(`reads ${JSON.stringify(shown.texts)}, not ${c.texts.join(' | ')}`);
      if (wrong.length) failures.push(`${c.tool}: ${wrong.join('; ')} (drawn: ${JSON.stringify(shown)})`);
      // The finished measurement is the selected one: Delete takes it (and any
      // other left) away for the next case.
      await waitFor(`the ${c.tool} deleted`, async () => {
        if (!drawnAnything(await overlay(app))) return true;
        app.xdotool('key', 'Delete');
        await sleep(300);
        return false;
      });
    }
    assert.deepEqual(failures, []);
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

// The last pointer event of a drawing as xdotool gives it in one go: the move
// to `p`, then after `ms` milliseconds `action` (a release, or a click), so
// that the release comes as soon after the move as asked.
function lastMoveThen(app, p, ms, ...action) {
  app.xdotool('mousemove', String(p[0]), String(p[1]), ...(ms ? ['sleep', String(ms / 1000)] : []), ...action);
}

// Every finished measurement of every release delay, drawn with no pointer
// event after its last: the screen must show it through the points it was
// drawn through, as the store holds them once it has written the drawing,
// with its read-out (points from the image's centre).
const RELEASES = [0, 5, 20, 100];
const LAST_EVENT_CASES = [
  { tool: 'Length', key: 'l', moves: [[-100, 40], [100, 40]], texts: [`${mm(200).toFixed(1)} mm`] },
  { tool: 'Angle', key: 'a', moves: [[-100, 40], [60, 40]], click: [60, 160], texts: ['90.0 °'] },
  // The value depends on which side of a pixel edge the press falls.
  { tool: 'Probe', key: 'u', click: [40, 90], texts: [/^\d+ HU$/] },
];

test('a finished measurement is drawn as it was let go, however soon after the last move the release comes', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-release-'));
  let app;
  try {
    const started = await start(dir);
    app = started.app;
    const { origin, centre } = started;
    const at = (p) => [centre.x + p[0], centre.y + p[1]];
    const screen = (p) => [origin.x + centre.x + p[0], origin.y + centre.y + p[1]];
    const stored = () => app.run(async () => {
      const key = Object.keys(localStorage).find((k) => k.startsWith('clv.measure:'));
      return key ? JSON.parse(localStorage.getItem(key)).frames['1'].annotations : [];
    });
    const failures = [];
    for (const c of LAST_EVENT_CASES) {
      for (const ms of RELEASES) {
        app.xdotool('key', 'Escape');
        app.xdotool('key', c.key);
        app.xdotool('key', 'shift+z');
        await waitFor('Zoom 100%', () => app.run(async () => document.querySelector('.cell[data-cell="0"]').textContent.includes('Zoom 100%')));
        let last = null;
        if (c.moves) {
          // Pressed at the first point, ten moves 40 ms apart to the last.
          const [a, b] = c.moves.map(screen);
          app.xdotool('mousemove', String(a[0]), String(a[1]));
          app.xdotool('mousedown', '1');
          for (let i = 1; i < 10; i++) {
            app.xdotool('mousemove', String(Math.round(a[0] + ((b[0] - a[0]) * i) / 10)), String(Math.round(a[1] + ((b[1] - a[1]) * i) / 10)));
            await sleep(40);
          }
          lastMoveThen(app, b, ms, 'mouseup', '1');
          last = at(c.moves[1]);
        }
        if (c.click) {
          if (c.moves) {
            await releasedAt(app, last);
            await sleep(500); // a user's next step comes past the double-click wait
            // On to the third point in five moves, the last one just before the click.
            const [from, to] = [screen(c.moves[1]), screen(c.click)];
            for (let i = 1; i < 5; i++) {
              app.xdotool('mousemove', String(Math.round(from[0] + ((to[0] - from[0]) * i) / 5)), String(Math.round(from[1] + ((to[1] - from[1]) * i) / 5)));
              await sleep(40);
            }
          }
          lastMoveThen(app, screen(c.click), ms, 'click', '1');
          last = at(c.click);
        }
        await releasedAt(app, last);
        // The pointer stays where it was let go: nothing after the release draws anew.
        const want = [...(c.moves ?? []), ...(c.click ? [c.click] : [])].map(at);
        const page = (points) => points.map(([x, y]) => [centre.x + x - 256, centre.y + y - 256]);
        let record = [];
        const kept = await waitFor(`the ${c.tool} stored as drawn`, async () => {
          record = await stored();
          return record.length === 1 && record[0].points.length === want.length && page(record[0].points).every((p, i) => near(p, want[i]));
        }, 20000).then(() => true, () => false);
        if (!kept) failures.push(`${c.tool}, released ${ms} ms after the last move: stored ${JSON.stringify(record)}, drawn through ${JSON.stringify(want)}`);
        const shown = await settled(app, (s) => drawnAnything(s) && s.texts.length >= c.texts.length);
        const drawn = drawnPoints(shown);
        const shot = app.grabScreen();
        const wrong = [
          ...want.filter((p) => !drawn.some((q) => near(q, p))).map((p) => `nothing drawn through the stored point ${p}`),
          ...(colouredNear(shot, origin, last, 8) ? [] : [`nothing on the screen where it was let go, ${last}`]),
          ...(shown.texts.length === c.texts.length && shown.texts.every((t, i) => reads(t, c.texts[i])) ? [] : [`reads ${JSON.stringify(shown.texts)}, not ${c.texts.join(' | ')}`]),
        ];
        if (wrong.length) failures.push(`${c.tool}, released ${ms} ms after the last move: ${wrong.join('; ')} (drawn: ${JSON.stringify(shown)})`);
        await waitFor(`the ${c.tool} deleted`, async () => {
          if (!drawnAnything(await overlay(app)) && (await stored()).length === 0) return true;
          app.xdotool('key', 'Delete');
          await sleep(300);
          return false;
        });
      }
    }
    assert.deepEqual(failures, []);
  } finally {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
