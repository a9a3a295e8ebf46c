// The real desktop program under Xvfb, driven through the X server as a user
// drives it: a 60-slice phantom of known geometry (a body, a rod on the
// patient's right, a cube anterior-left) in two cells, probes clicked on the
// rod and the cube, then a short seeded sequence of MPR, 3D, leaving it (Esc
// or its button), layouts, zoom, rotate, flip, scroll, presets, reset and
// maximise. After every step the screen is judged from the screen alone
// (ui/browser-tests/drawnCheck.mjs): the picture under each probe shows the
// value it reads, the rod and the cube lie towards their letters, and the
// rod is drawn at the Zoom read-out. A failing run prints its seed and steps.
// CLV_SCREEN_SEED and CLV_SCREEN_STEPS run another sequence.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep, waitFor } from './desktop.mjs';
import { phantomGeometry, phantomStudy } from '../../ui/browser-tests/phantom.mjs';
import { drawnFaults, lit3dPixels, readDrawn } from '../../ui/browser-tests/drawnCheck.mjs';
import { randomOf } from '../../ui/browser-tests/seeded.mjs';

const program = process.env.CALVORA;
const SEED = Number(process.env.CLV_SCREEN_SEED ?? 3);
const STEPS = Number(process.env.CLV_SCREEN_STEPS ?? 8);
const G = phantomGeometry();
const WHO = { name: 'KANYA^SRISUK', id: '31704', birth: '19800515' };

/** Where things are on the page, and what the window is in. */
const place = (app, selector) =>
  app.run(async (sel) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), left: r.left, top: r.top, width: r.width, height: r.height };
  }, selector);

const pageState = (app) =>
  app.run(async () => {
    const cells = [...document.querySelectorAll('.cell')];
    const mpr = document.querySelector('.mpr-view');
    return {
      mpr: !!mpr,
      mprReady: !!mpr && !document.querySelector('.mpr-building') && /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? ''),
      in3d: !!mpr && document.querySelector('.mpr-header [role=radio][aria-checked=true]')?.textContent === '3D',
      cells: cells.length,
      filled: cells.filter((c) => c.querySelector('.im')).map((c) => Number(c.dataset.cell)),
      active: Number(cells.find((c) => c.classList.contains('active'))?.dataset.cell ?? 0),
      maximized: !!document.querySelector('.cell.max'),
    };
  });

/** Every cell that holds a series shows it at its size; two frames more. */
async function settle(app) {
  await waitFor('the page settled', () =>
    app.run(async () => {
      if (document.querySelector('.busy-overlay, .mpr-building, .modal')) return false;
      const dpr = window.devicePixelRatio || 1;
      for (const cell of document.querySelectorAll('.cell')) {
        if (!cell.querySelector('.im, .cell-empty')) return false;
        const c = cell.querySelector('.viewport canvas');
        if (c?.clientWidth && (c.width !== Math.round(c.clientWidth * dpr) || c.height !== Math.round(c.clientHeight * dpr))) return false;
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;
    }),
  60000).catch(() => {});
}

/** The screen's faults, read until they clear or persist for a few tries. */
async function lastingFaults(app) {
  let faults = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    await settle(app);
    faults = drawnFaults(await app.run(`async (g) => (${readDrawn})(g)`, G));
    if (!faults.length) return [];
    await sleep(500);
  }
  return faults;
}

const lit3d = (app) => app.run(`async () => (${lit3dPixels})()`);


test(`a short seeded sequence (seed ${SEED}, ${STEPS} steps) through the X server: after every step the picture agrees with its probes, letters and Zoom read-out`, { timeout: 900000 }, async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-screen-'));
  for (const f of phantomStudy(G, WHO, { description: 'ABD AXIAL', studyDescription: 'PHANTOM ABDOMEN' }).files) writeFileSync(join(dir, f.name), f.buffer);
  const app = await Desktop.start(program, { args: [dir] });
  const taken = ['open the phantom'];
  const report = (faults) => `seed ${SEED}: after ${taken.length} steps the screen is wrong\n  steps:\n${taken.map((t, i) => `    ${i + 1}. ${t}`).join('\n')}\n  faults:\n${faults.map((f) => `    - ${f}`).join('\n')}\n  again: CLV_SCREEN_SEED=${SEED} CLV_SCREEN_STEPS=${STEPS} ctest -R desktop_screen`;
  try {
    await app.ready();
    await waitFor('both cells', () => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/60' && /^Im 1\/20/.test(document.querySelector('.cell[data-cell="1"] .im')?.textContent ?? '')), 240000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    app.xdotool('windowfocus', '--sync', win);
    const [dx, dy] = await app.pageOffset(win);
    const move = (x, y) => app.xdotool('mousemove', '--window', win, String(Math.round(x + dx)), String(Math.round(y + dy)));
    const click = (x, y, times = 1) => {
      move(x, y);
      app.xdotool('click', '--repeat', String(times), '--delay', '80', '1');
    };
    const key = (...keys) => app.xdotool('key', '--delay', '40', ...keys);
    const clickOn = async (selector) => {
      const at = await place(app, selector);
      assert.ok(at, `${selector} is on the page`);
      click(at.x, at.y);
    };
    // A drawn place of the phantom in cell 0 (the rod or the cube), found on the screen.
    const drawnPlace = async (what) => {
      const cell = (await app.run(`async (g) => (${readDrawn})(g)`, G)).cells.find((c) => c.index === 0);
      const box = await place(app, '.cell[data-cell="0"] .viewport');
      assert.ok(cell?.[what], `the ${what} is drawn in cell 0: ${JSON.stringify(cell)}`);
      return { x: box.left + cell[what].x, y: box.top + cell[what].y };
    };

    // Slice 31 of cell 0 (the cube's middle), then probes on the rod and the cube.
    const corner = await place(app, '.cell[data-cell="0"] .viewport');
    click(corner.left + 10, corner.top + corner.height - 10);
    key('Next', 'Next', 'Next');
    await waitFor('slice 31', () => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 31/60'), 30000);
    await settle(app);
    key('u');
    for (const what of ['rod', 'cube']) {
      const at = await drawnPlace(what);
      click(at.x, at.y);
      taken.push(`probe on the ${what}`);
      await waitFor(`the probe on the ${what}`, () => app.run(async (n) => document.querySelectorAll('.cell[data-cell="0"] svg circle').length >= n, taken.length - 1), 10000);
    }
    key('Escape');
    let faults = await lastingFaults(app);
    assert.deepEqual(faults, [], report(faults));

    const rng = randomOf(SEED);
    const STEP_TABLE = [
      { weight: 6, when: (s) => !s.mpr && s.filled.includes(s.active), run: async () => {
        await clickOn('.tool-button[title^="MPR"]');
        await waitFor('the planes', () => app.run(async () => /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? '')), 240000);
        return 'MPR';
      } },
      { weight: 8, when: (s) => s.mprReady && !s.in3d, run: async () => {
        const at = await app.run(async () => {
          const b = [...document.querySelectorAll('.mpr-header [role=radio]')].find((e) => e.textContent === '3D');
          const r = b.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        });
        click(at.x, at.y);
        await waitFor('the 3D view', async () => (await lit3d(app)) > 2000, 600000);
        return '3D';
      } },
      { weight: 8, when: (s) => s.mpr, run: async () => {
        const esc = rng.next() < 0.5;
        if (esc) key('Escape');
        else {
          const at = await app.run(async () => {
            const r = [...document.querySelectorAll('.mpr-header button')].find((b) => b.textContent.includes('Exit MPR')).getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          });
          click(at.x, at.y);
        }
        await waitFor('the cells again', () => app.run(async () => !document.querySelector('.mpr-view') && !!document.querySelector('.cell .im')), 60000);
        return esc ? 'exit MPR by Esc' : 'exit MPR by its button';
      } },
      { weight: 2, when: (s) => !s.mpr, run: async () => {
        const [label, n] = rng.pick([['1', 1], ['1×2', 2], ['2×2', 4], ['1×3', 3]]);
        await clickOn(`.sb-layouts [aria-label="${label}"]`);
        await waitFor(`layout ${label}`, () => app.run(async (n) => document.querySelectorAll('.cell').length === n, n));
        return `layout ${label}`;
      } },
      { weight: 2, when: (s) => !s.mpr && s.filled.includes(s.active), run: async () => {
        const at = await place(app, `.cell[data-cell="${(await pageState(app)).active}"] .viewport`);
        const up = rng.next() < 0.5;
        move(at.x, at.y);
        app.xdotool('keydown', 'ctrl', 'click', up ? '4' : '5', 'keyup', 'ctrl');
        return `zoom (Ctrl+wheel ${up ? 'up' : 'down'})`;
      } },
      ...[['r', 'rotate (R)'], ['f', 'flip (F)'], ['Home', 'reset (Home)'], ['1', 'W/L preset 1'], ['2', 'W/L preset 2']].map(([k, words]) => ({
        weight: 1,
        when: (s) => !s.mpr && s.filled.includes(s.active),
        run: async () => {
          key(k);
          return words;
        },
      })),
      { weight: 2, when: (s) => !s.mpr && s.filled.includes(s.active), run: async () => {
        const n = 1 + rng.int(6);
        key(...Array(n).fill(rng.next() < 0.5 ? 'Down' : 'Up'));
        return `scroll × ${n}`;
      } },
      { weight: 2, when: (s) => !s.mpr && s.cells > 1 && s.filled.length > 0, run: async (s) => {
        const cell = s.maximized ? s.active : rng.pick(s.filled);
        const at = await place(app, `.cell[data-cell="${cell}"] .viewport`);
        for (let tries = 0; tries < 3; tries++) {
          click(at.x, at.y, 2);
          const done = await waitFor('maximised', () => app.run(async (was) => !!document.querySelector('.cell.max') !== was, s.maximized), 3000).then(() => true, () => false);
          if (done) break;
        }
        return s.maximized ? 'restore (double-click)' : `maximise cell ${cell}`;
      } },
    ];

    for (let n = 0; n < STEPS; n++) {
      await settle(app);
      const state = await pageState(app);
      const open = STEP_TABLE.filter((s) => s.when(state));
      let r = rng.next() * open.reduce((t, s) => t + s.weight, 0);
      const step = open.find((s) => (r -= s.weight) < 0) ?? open.at(-1);
      taken.push(await step.run(state));
      faults = await lastingFaults(app);
      assert.deepEqual(faults, [], report(faults));
    }
    console.log(`# seed ${SEED}: ${taken.join(' → ')}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
