// The real desktop program under Xvfb, driven through the X server as a user
// drives it: two patients' 60-slice phantoms of known geometry (a body, a rod
// on the patient's right, a cube anterior-left, each patient's values and
// cube their own), given to the program one of the ways a user gives them
// (one folder, both folders, a disc holding both, or both handed to the
// running window by a second start), probes clicked on the rod and the cube,
// then a short seeded sequence of MPR, 3D, leaving it, scrolling in the MPR
// planes, layouts, zoom (Ctrl+wheel and the Zoom tool), rotate, flip,
// scroll, presets, reset, maximise, lengths (released 0 to 100 ms after the
// last move), ellipses, Auto size and the other patient handed over. After
// every step the screen is judged from the screen alone
// (ui/browser-tests/drawnCheck.mjs, marksCheck.mjs): the picture under each
// probe shows the value it reads, the rod and the cube lie towards their
// letters, the rod is drawn at the Zoom read-out, every cell shows the active
// cell's patient or carries the other-patient tag with the status bar's
// warning, and each measurement's text lies beside its drawing. A failing run
// prints its seed, its steps and every fault. CLV_SCREEN_SEED and
// CLV_SCREEN_STEPS run another sequence.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep, waitFor } from './desktop.mjs';
import { phantomGeometry, phantomStudy } from '../../ui/browser-tests/phantom.mjs';
import { drawnFaults, lit3dPixels, patientFaults, readCellPatients, readDrawn } from '../../ui/browser-tests/drawnCheck.mjs';
import { marksFaults, readMarks } from '../../ui/browser-tests/marksCheck.mjs';
import { randomOf } from '../../ui/browser-tests/seeded.mjs';

const program = process.env.CALVORA;
const DEFAULT_SEEDS = '3,1';
// The default seeds: 3 goes through MPR and its 3D view; 1 starts with a disc holding both patients
// where patient A's study has one series (the other patient's CT filled her second cell).
const SEEDS = (process.env.CLV_SCREEN_SEEDS ?? process.env.CLV_SCREEN_SEED ?? DEFAULT_SEEDS).split(',').map(Number);
const STEPS = Number(process.env.CLV_SCREEN_STEPS ?? 8);
const G = phantomGeometry();
const WHO = { name: 'KANYA^SRISUK', id: '31704', birth: '19800515' };
// The second patient's cube lies behind, and its values differ.
const WHO_B = { name: 'PRASERT^WONGSA', id: '52816', birth: '19721103', sex: 'M' };
const GEOMETRY = { [WHO.id]: G, [WHO_B.id]: phantomGeometry({ rodHu: 800, cubeHu: 300, cubeJ: [160, 192] }) };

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
      // The patients whose studies the study bar lists, by HN.
      patients: [['PHANTOM ABDOMEN', '31704'], ['PELVIS PHANTOM', '52816']].filter(([d]) => [...document.querySelectorAll('.sb-block-head')].some((h) => h.textContent.includes(d))).map(([, hn]) => hn),
      chooser: !!document.querySelector('select[aria-label="เลือกคนไข้"]'),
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

/** Each cell judged by the phantom of the patient its corner names. */
async function drawnByPatient(app) {
  const who = await app.run(`async () => (${readCellPatients})()`);
  const faults = patientFaults(who);
  for (const hn of new Set(who.cells.map((c) => c.hn).filter((h) => GEOMETRY[h]))) {
    const mine = new Set(who.cells.filter((c) => c.hn === hn).map((c) => c.index));
    const drawn = await app.run(`async (g) => (${readDrawn})(g)`, GEOMETRY[hn]);
    drawn.cells = drawn.cells.filter((c) => mine.has(c.index));
    faults.push(...drawnFaults(drawn));
  }
  return faults;
}

/** The screen's faults, read until they clear or persist for a few tries (no pointer event comes meanwhile). */
async function lastingFaults(app) {
  let faults = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    await settle(app);
    faults = await drawnByPatient(app);
    faults.push(...marksFaults(await app.run(`async () => (${readMarks})()`)));
    if (!faults.length) return [];
    await sleep(500);
  }
  return faults;
}

/** A viewport's drawn Length lines and ellipses by annotation, with their texts. */
const drawnMarks = (app, selector) =>
  app.run(async (sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const lines = [...el.querySelectorAll('svg [data-id$="-line"]')].map((l) => ({ uid: l.getAttribute('data-id').replace(/-line$/, ''), p: ['x1', 'y1', 'x2', 'y2'].map((a) => Number(l.getAttribute(a))) }));
    const texts = Object.fromEntries([...el.querySelectorAll('svg g[data-annotation-uid]')].map((g) => [g.getAttribute('data-annotation-uid'), g.textContent]));
    const zoom = [...el.closest('.cell').querySelectorAll('.corner.br div')].map((e) => e.textContent).find((t) => /^Zoom /.test(t)) ?? null;
    return { left: r.left, top: r.top, lines, texts, zoom };
  }, selector);

const lit3d = (app) => app.run(`async () => (${lit3dPixels})()`);


async function runSeed(SEED) {
  // The two patients' folders, and a disc holding both.
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-screen-'));
  const folders = { a: join(dir, 'a'), b: join(dir, 'b'), disc: join(dir, 'disc') };
  const begin = randomOf(SEED ^ 0x5bd1e995);
  // Patient A's study has one series now and then: a window of two cells then has no second series of hers.
  const single = begin.next() < 0.5;
  const studies = [[folders.a, WHO, G, 'PHANTOM ABDOMEN', single ? 0 : 3], [folders.b, WHO_B, GEOMETRY[WHO_B.id], 'PELVIS PHANTOM', 3]];
  for (const [folder, who, g, studyDescription, every] of studies) {
    mkdirSync(folder);
    mkdirSync(join(folders.disc, who.id), { recursive: true });
    for (const f of phantomStudy(g, who, { description: 'AXIAL', studyDescription, every }).files) {
      writeFileSync(join(folder, f.name), f.buffer);
      writeFileSync(join(folders.disc, who.id, f.name), f.buffer);
    }
  }
  const way = begin.pick(['one', 'one', 'two', 'disc', 'hand']);
  const given = { one: [folders.a], two: [folders.a, folders.b], disc: [folders.disc], hand: [] }[way];
  const app = await Desktop.start(program, { args: given });
  const taken = [`${{ one: "patient A's folder at start", two: "both patients' folders at start", disc: 'a disc holding both patients at start', hand: '' }[way]}${single ? ' (her study of one series)' : ''}`];
  const report = (faults) => `seed ${SEED}: after ${taken.length} steps the screen is wrong\n  steps:\n${taken.map((t, i) => `    ${i + 1}. ${t}`).join('\n')}\n  faults:\n${faults.map((f) => `    - ${f}`).join('\n')}\n  again: CLV_SCREEN_SEED=${SEED} CLV_SCREEN_STEPS=${STEPS} ctest -R desktop_screen`;
  try {
    await app.ready();
    if (way === 'hand') {
      // A second start hands its folders to the running, empty window.
      const disc = begin.next() < 0.5;
      const second = app.launch(disc ? [folders.disc] : [folders.a, folders.b]);
      assert.equal(second.status, 0, second.stderr);
      taken[0] = `${disc ? 'a disc holding both patients' : "both patients' folders"} handed to the running window${single ? ' (her study of one series)' : ''}`;
    }
    // The first image, and the load's end (Close All is disabled while a load runs).
    await waitFor('the load', () => app.run(async () => !!document.querySelector('.cell[data-cell="0"] .im') && !document.querySelector('.sb-foot button:disabled') && !/กำลัง/.test(document.querySelector('.statusbar')?.textContent ?? '')), 240000);
    const rng = randomOf(SEED);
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
    // A drawn place of the phantom in a cell (the rod or the cube), found on the screen by the phantom of the patient it shows.
    const drawnPlace = async (what, index = 0) => {
      const hn = (await app.run(`async () => (${readCellPatients})()`)).cells.find((c) => c.index === index)?.hn;
      const cell = (await app.run(`async (g) => (${readDrawn})(g)`, GEOMETRY[hn] ?? G)).cells.find((c) => c.index === index);
      const box = await place(app, `.cell[data-cell="${index}"] .viewport`);
      if (!cell?.[what]) return null;
      return { x: box.left + cell[what].x, y: box.top + cell[what].y };
    };
    // A drag through the X server in `moves` moves, the button let go `release` ms after the last.
    const drag = (a, b, moves = 8, release = 0) => {
      move(a.x, a.y);
      app.xdotool('mousedown', '1');
      for (let m = 1; m <= moves; m++) move(a.x + ((b.x - a.x) * m) / moves, a.y + ((b.y - a.y) * m) / moves);
      app.xdotool('sleep', String(release / 1000), 'mouseup', '1');
    };
    // Two points inside the active cell's viewport, some way apart, clear of what is drawn there (as a
    // careful user draws: a press on another drawing takes that drawing instead); after some tries, anywhere.
    const twoPoints = async () => {
      const selector = `.cell[data-cell="${(await pageState(app)).active}"] .viewport`;
      const box = await place(app, selector);
      const taken = await app.run(async (sel) => [...(document.querySelector(sel)?.querySelectorAll('svg g[data-annotation-uid], svg line, svg ellipse, svg path, svg circle') ?? [])]
        .map((e) => e.getBoundingClientRect()).filter((r) => r.width || r.height).map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom })), selector);
      const at = () => ({ x: Math.round(box.left + box.width * (0.2 + 0.6 * rng.next())), y: Math.round(box.top + box.height * (0.2 + 0.6 * rng.next())) });
      let a;
      let b;
      for (let tries = 0; tries < 40; tries++) {
        a = at();
        b = at();
        if (Math.hypot(a.x - b.x, a.y - b.y) < 40) continue;
        const [l, t, r, bt] = [Math.min(a.x, b.x) - 40, Math.min(a.y, b.y) - 40, Math.max(a.x, b.x) + 120, Math.max(a.y, b.y) + 40];
        if (!taken.some((o) => o.left < r && o.right > l && o.top < bt && o.bottom > t)) break;
      }
      return [a, b];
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
      assert.ok(at, `the ${what} is drawn in cell 0`);
      click(at.x, at.y);
      taken.push(`probe on the ${what}`);
      await waitFor(`the probe on the ${what}`, () => app.run(async (n) => document.querySelectorAll('.cell[data-cell="0"] svg circle').length >= n, taken.length - 1), 10000);
    }
    key('Escape');
    let faults = await lastingFaults(app);
    assert.deepEqual(faults, [], report(faults));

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
      { weight: 3, when: (s) => !s.mpr && s.filled.includes(s.active), run: async (s) => {
        // A length, let go 0 to 100 ms after its last move: drawn where it was let go, reading what it spans.
        const [a, b] = await twoPoints();
        const release = rng.pick([0, 5, 20, 100]);
        const selector = `.cell[data-cell="${s.active}"] .viewport`;
        const before = new Set((await drawnMarks(app, selector)).lines.map((l) => l.uid));
        key('l');
        drag(a, b, 10, release);
        key('Escape');
        const words = `length from (${a.x}, ${a.y}) to (${b.x}, ${b.y}), let go ${release} ms after the last move`;
        // Read as the other checks read: a few tries while nothing moves the pointer (a render may be a frame behind).
        let seen;
        let line;
        for (let tries = 0; tries < 5 && !line; tries++) {
          if (tries) await sleep(500);
          await settle(app);
          seen = await drawnMarks(app, selector);
          line = seen.lines.find((l) => !before.has(l.uid));
        }
        if (!line) throw new Error(`${words}: no new length is drawn`);
        const want = [a.x - seen.left, a.y - seen.top, b.x - seen.left, b.y - seen.top];
        if (line.p.some((v, i) => Math.abs(v - want[i]) > 2)) throw new Error(`${words}: drawn from (${line.p.slice(0, 2).map(Math.round)}) to (${line.p.slice(2).map(Math.round)}), not where the pointer went`);
        const mm = Number(seen.texts[line.uid]?.match(/([\d.]+) mm/)?.[1]);
        const zoom = Number(seen.zoom?.match(/(\d+)%/)?.[1]);
        const spans = (Math.hypot(want[2] - want[0], want[3] - want[1]) * G.pixel * 100) / zoom;
        if (Number.isFinite(mm) && Number.isFinite(zoom) && Math.abs(mm - spans) > 0.01 * spans + 0.5) throw new Error(`${words}: reads "${seen.texts[line.uid]}" where its drawn line spans ${spans.toFixed(1)} mm at ${seen.zoom}`);
        return words;
      } },
      { weight: 2, when: (s) => !s.mpr && s.filled.includes(s.active), run: async () => {
        const [a, b] = await twoPoints();
        key('e');
        drag(a, b);
        key('Escape');
        return `ellipse from (${a.x}, ${a.y}) to (${b.x}, ${b.y})`;
      } },
      { weight: 2, when: (s) => !s.mpr && s.filled.includes(s.active), run: async (s) => {
        const what = rng.pick(['rod', 'cube']);
        const at = await drawnPlace(what, s.active);
        if (!at) return `Auto size skipped (no ${what} drawn)`;
        key('q');
        click(at.x, at.y);
        await sleep(300);
        key('Escape');
        return `Auto size on the ${what}`;
      } },
      { weight: 2, when: (s) => !s.mpr && s.filled.includes(s.active), run: async (s) => {
        const at = await place(app, `.cell[data-cell="${s.active}"] .viewport`);
        const dy = rng.pick([-60, -30, 30, 60]);
        key('z');
        drag(at, { x: at.x, y: at.y + dy }, 5);
        key('Escape');
        return `zoom with the Zoom tool (drag ${dy})`;
      } },
      { weight: 4, when: (s) => s.mprReady && !s.in3d, run: async () => {
        const plane = rng.pick(['axial', 'coronal', 'sagittal']);
        const at = await place(app, `.mpr-cell[data-plane="${plane}"] .mpr-viewport`);
        const n = 1 + rng.int(6);
        const up = rng.next() < 0.5;
        move(at.x, at.y);
        app.xdotool('click', '--repeat', String(n), '--delay', '60', up ? '4' : '5');
        return `scroll the ${plane} plane (wheel ${up ? 'up' : 'down'} × ${n})`;
      } },
      { weight: 2, when: (s) => !s.mpr && s.filled.length > 0 && s.patients.length === 1 && !s.chooser, run: async (s) => {
        // The other patient's folder handed over by a second start while one is shown: the question comes.
        const other = s.patients[0] === WHO.id ? folders.b : folders.a;
        const second = app.launch([other]);
        assert.equal(second.status, 0, second.stderr);
        const asked = await waitFor('the question', () => app.run(async () => !!document.querySelector('.modal.prompt')), 60000).then(() => true, () => false);
        const words = `the other patient's folder handed to the window by a second start`;
        if (!asked) throw new Error(`${words}: taken beside the shown patient without the question`);
        const answer = rng.next() < 0.4 ? 'เปิดเทียบกัน' : 'ปิดคนเดิม';
        await app.clickInPage(win, [dx, dy], `(label) => [...document.querySelectorAll('.modal.prompt button')].find((b) => b.textContent === label)`, answer);
        await waitFor('the other patient', () => app.run(async () => !document.querySelector('.modal.prompt') && !/กำลัง/.test(document.querySelector('.statusbar')?.textContent ?? '') && !!document.querySelector('.cell .im')), 120000);
        return `${words}, "${answer}"`;
      } },
    ];

    for (let n = 0; n < STEPS; n++) {
      await settle(app);
      const state = await pageState(app);
      const open = STEP_TABLE.filter((s) => s.when(state));
      let r = rng.next() * open.reduce((t, s) => t + s.weight, 0);
      const step = open.find((s) => (r -= s.weight) < 0) ?? open.at(-1);
      try {
        taken.push(await step.run(state));
      } catch (e) {
        taken.push('(the step that failed)');
        assert.fail(report([`the step could not be taken: ${String(e?.message ?? e)}`]));
      }
      faults = await lastingFaults(app);
      assert.deepEqual(faults, [], report(faults));
    }
    console.log(`# seed ${SEED}: ${taken.join(' → ')}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

for (const seed of SEEDS) {
  test(`a short seeded sequence (seed ${seed}, ${STEPS} steps) through the X server: after every step the picture agrees with its probes, letters, Zoom read-out, patient and measurements`, { timeout: 900000 }, () => runSeed(seed));
}
