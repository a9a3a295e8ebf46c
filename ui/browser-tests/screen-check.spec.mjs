// A seeded random sequence of what a user does, on the whole page with real
// cornerstone3D viewports, over phantoms of known geometry (two patients,
// each with a rod on the right and a cube of their own; the second's series
// runs head first): the first files given at start, handed to the running
// window or dropped on it (one patient, both patients' folders, or one disc
// holding both), MPR, 3D and leaving it (button and Esc), scrolling and
// measuring in each MPR plane, layouts, maximise and restore, reset, zoom
// (Ctrl+wheel and the Zoom tool), pan, rotate, flip, invert, scroll,
// presets, measurements of every kind (probes, lengths, angles, Cobb, CTR,
// ellipses, deviations, arrows, polygons, pencil, Auto size), window
// resizes, a second patient received, opened or dropped (closing the first
// or "เปิดเทียบกัน"), patient switches, closing studies, PACS searches and
// hide-name. After every step the screen is read back and judged against
// the phantoms and the stored state (screenCheck.mjs, marksCheck.mjs,
// planeCheck.mjs, drawnCheck.mjs); a failing run prints its seed, every step
// and every fault.
//
// The default seeds: 4 and 6 go through MPR, its 3D view and back and
// switch patients after PACS searches; 7 and 22 number MPR's axial plane
// against the stack; 33 shows two patients loaded at once; 5 keeps a length's
// text beside its drawing after the drawing has left the view.
// CLV_SCREEN_SEEDS (e.g. "1,2,3") and CLV_SCREEN_STEPS explore further.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { uid } from '../test/fixtures/dicom.mjs';
import { phantomGeometry, phantomSlice } from './phantom.mjs';
import { drawn3d, drawnFaults, readDrawn } from './drawnCheck.mjs';
import { readScreen, screenFaults } from './screenCheck.mjs';
import { marksFaults, readMarks } from './marksCheck.mjs';
import { planeFaults, readPlanes } from './planeCheck.mjs';
import { randomOf } from './seeded.mjs';
import { installScreenShell } from './screenShell.mjs';

const SEEDS = (process.env.CLV_SCREEN_SEEDS ?? '4,5,6,7,22,33').split(',').map(Number);
const STEPS = Number(process.env.CLV_SCREEN_STEPS ?? 20);

const A = { name: 'KANYA^SRISUK', id: '31704', birth: '19800515', sex: 'F' };
const B = { name: 'PRASERT^WONGSA', id: '52816', birth: '19721103', sex: 'M' };
const GEOMETRY = {
  [A.id]: phantomGeometry(),
  // The second patient's cube lies behind, and its values differ.
  [B.id]: phantomGeometry({ rodHu: 800, cubeHu: 300, cubeJ: [160, 192] }),
};
const IDENTITY = {
  [A.id]: { identity: ['KANYA', 'SRISUK', A.id, '15/05/1980'], studies: ['PHANTOM ABDOMEN', 'PHANTOM CHEST', 'ABD AXIAL', 'CHEST AXIAL'] },
  [B.id]: { identity: ['PRASERT', 'WONGSA', B.id, '03/11/1972'], studies: ['PELVIS PHANTOM', 'PELVIS AXIAL'] },
};

/** The studies: A's abdomen (files and PACS), A's chest (PACS only), B's pelvis (files and the receiver). */
const STUDIES = [
  { key: 'a1', who: A, description: 'PHANTOM ABDOMEN', series: [{ description: 'ABD AXIAL', slices: range(0, 60) }, { description: 'ABD AXIAL 6MM', slices: range(0, 60, 3) }], date: '20250301' },
  { key: 'a2', who: A, description: 'PHANTOM CHEST', series: [{ description: 'CHEST AXIAL', slices: range(24, 36) }], date: '20240110' },
  // B's series runs head first: its image 1 is the top slice.
  { key: 'b1', who: B, description: 'PELVIS PHANTOM', series: [{ description: 'PELVIS AXIAL', slices: range(15, 45), headFirst: true }], date: '20250220' },
];

function range(from, to, step = 1) {
  const out = [];
  for (let k = from; k < to; k += step) out.push(k);
  return out;
}

let shell = null;

export function setup({ fixtures, fixtureUrl }) {
  shell = { fixtureUrl, folders: {}, pacs: {}, series: {}, images: {} };
  for (const s of STUDIES) {
    const g = GEOMETRY[s.who.id];
    const study = uid();
    const frame = `${study}.9`;
    const listed = [];
    const files = [];
    s.series.forEach((series, n) => {
      const seriesUid = uid();
      const sops = [];
      for (const k of series.slices) {
        const sop = uid();
        const name = `screen-${s.key}-${n}-${k}.dcm`;
        fs.writeFileSync(
          path.join(fixtures, name),
          phantomSlice(g, { k, study, series: seriesUid, sop, who: s.who, description: series.description, seriesNumber: n + 1, studyDescription: s.description, studyDate: s.date, frame, instance: series.headFirst ? series.slices.at(-1) - k + 1 : k + 1 }),
        );
        sops.push(sop);
        shell.images[sop] = name;
        files.push(`/${s.key}/${name}`);
      }
      listed.push({ seriesUid, sops });
    });
    s.sops = listed.flatMap((l) => l.sops);
    shell.folders[`/${s.key}`] = files;
    // A disc holds every patient's files in one folder.
    if (s.key !== 'a2') (shell.folders['/disc'] ??= []).push(...files);
    shell.series[study] = { date: s.date, series: listed };
    (shell.pacs[s.who.id] ??= []).push({
      studyUid: study,
      date: s.date,
      time: '093000',
      modality: 'CT',
      description: s.description,
      accession: '',
      patientName: s.who.name,
      patientSex: s.who.sex,
      patientAge: '',
    });
  }
}

// ---- what the page shows, read for choosing steps --------------------------

const pageState = (page) =>
  page.evaluate(() => {
    const cells = [...document.querySelectorAll('.cell')];
    const filled = cells.filter((c) => c.querySelector('.im')).map((c) => Number(c.dataset.cell));
    const active = cells.find((c) => c.classList.contains('active'));
    const mpr = document.querySelector('.mpr-view');
    const mprButton = [...document.querySelectorAll('.tool-button')].find((b) => /^MPR/.test(b.textContent));
    return {
      mpr: !!mpr,
      mprReady: !!mpr && !document.querySelector('.mpr-building') && /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? ''),
      in3d: !!mpr && document.querySelector('.mpr-header [role=radio][aria-checked=true]')?.textContent === '3D',
      canMpr: !!mprButton && !mprButton.disabled,
      cells: cells.length,
      filled,
      active: active ? Number(active.dataset.cell) : 0,
      maximized: !!document.querySelector('.cell.max'),
      chooser: !!document.querySelector('select[aria-label="เลือกคนไข้"]'),
      closable: document.querySelectorAll('.sb-close').length,
      rows: document.querySelectorAll('.sb-studies button[data-key]').length,
      prompt: !!document.querySelector('.modal.prompt'),
      hideNames: document.querySelector('button[aria-label="Hide name/HN"]')?.getAttribute('aria-pressed') === 'true',
      loaded: [...document.querySelectorAll('.cell .im')].length > 0 || document.querySelectorAll('.sb-block-head').length > 0,
      heads: [...document.querySelectorAll('.sb-block-head')].map((h) => h.textContent),
      mprPlanes: !!mpr && document.querySelector('.mpr-header [role=radio][aria-checked=true]')?.textContent === 'MPR',
      patientsIn: [...new Set(filled.map((i) => {
        const el = document.querySelector(`.cell[data-cell="${i}"] .viewport`);
        const vp = window.clv.cornerstone.getRenderingEngine('clv-engine')?.getViewports().find((v) => v.element === el);
        const id = vp?.getCurrentImageId?.();
        return id ? window.clv.metaData.get('patientModule', id)?.patientId : null;
      }))].filter(Boolean),
    };
  });

/**
 * The page has taken the last step in: no dialog, busy layer or opening left,
 * every cell that holds a series shows its image (or says it is empty), every
 * canvas drawn at its size; then two frames more. Steps are chosen only from
 * a settled page, so a seed always gives the same steps.
 */
async function settle(page) {
  await page
    .waitForFunction(
      () => {
        if (document.querySelector('.busy-overlay, .mpr-building, .modal')) return false;
        if ([...document.querySelectorAll('.sb-state')].some((e) => e.textContent === 'กำลังเปิด…')) return false;
        const studies = document.querySelectorAll('.sb-block-head').length > 0;
        const dpr = window.devicePixelRatio || 1;
        for (const cell of document.querySelectorAll('.cell')) {
          if (studies && !cell.querySelector('.im, .cell-empty')) return false;
          const c = cell.querySelector('.viewport canvas');
          if (c?.clientWidth && (c.width !== Math.round(c.clientWidth * dpr) || c.height !== Math.round(c.clientHeight * dpr))) return false;
        }
        return true;
      },
      null,
      { timeout: 15000, polling: 50 },
    )
    .catch(() => {});
  // The MPR volume streams in after the planes show: the step is taken in once it is whole.
  await page
    .waitForFunction(() => !document.querySelector('.mpr-view') || !(window.clv.cornerstone.cache.getVolumes?.() ?? []).some((v) => v.loadStatus && !v.loadStatus.loaded), null, { timeout: 120000, polling: 200 })
    .catch(() => {});
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 30)))));
}

/** The page point of a world-known place of the phantom in a cell (rod, cube, body, air), or the cell's centre. */
const placeIn = (page, cell, place, geometry) =>
  page.evaluate(
    ({ cell, place, geometry }) => {
      const element = document.querySelector(`.cell[data-cell="${cell}"] .viewport`);
      const r = element.getBoundingClientRect();
      const centre = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.element === element);
      const id = vp?.getCurrentImageId?.();
      const g = id && geometry[window.clv.metaData.get('patientModule', id)?.patientId];
      const plane = id && window.clv.metaData.get('imagePlaneModule', id);
      if (!g || !plane) return centre;
      const k = Math.round((plane.imagePositionPatient[2] - g.origin[2]) / g.gap);
      const at = {
        rod: [g.rod.ci, g.rod.cj],
        cube: [(g.cube.i[0] + g.cube.i[1]) / 2, (g.cube.j[0] + g.cube.j[1]) / 2],
        body: [g.body.ci, g.body.cj + g.body.rj / 2],
        air: [g.size * 0.05, g.size * 0.05],
      }[place];
      const [x, y] = vp.worldToCanvas([g.origin[0] + at[0] * g.pixel, g.origin[1] + at[1] * g.pixel, g.origin[2] + k * g.gap]);
      if (x < 4 || y < 4 || x > r.width - 4 || y > r.height - 4) return centre;
      return { x: r.left + x, y: r.top + y };
    },
    { cell, place, geometry },
  );

const centreOf = async (page, cell) => {
  const box = await page.locator(`.cell[data-cell="${cell}"] .viewport`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
};

// ---- the steps ---------------------------------------------------------------

/** What a window is given in one go: one patient, or both, as folders or as one disc. */
const LOADS = [
  [['/a1'], 'the files of a1'],
  [['/b1'], 'the files of b1'],
  [['/a1', '/b1'], 'the folders of both patients'],
  [['/disc'], 'a disc holding both patients'],
];

/** The page boxes of what a viewport draws: its measurement texts and drawings. */
const drawnBoxes = (page, selector) =>
  page.evaluate((sel) => {
    const svg = document.querySelector(sel)?.querySelector('svg');
    return [...(svg?.querySelectorAll('g[data-annotation-uid], line, ellipse, path, circle, polyline') ?? [])]
      .map((e) => e.getBoundingClientRect())
      .filter((r) => r.width || r.height)
      .map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }));
  }, selector);

/**
 * `n` page points inside a viewport, away from its edges and some way apart,
 * drawn where a careful user draws: clear of the texts and drawings already
 * there. Null when the viewport has no such room left.
 */
async function pointsIn(page, selector, n, rng) {
  const box = await page.locator(selector).boundingBox();
  const taken = await drawnBoxes(page, selector);
  const CLEAR = 40;
  for (let tries = 0; tries < 40; tries++) {
    const points = [];
    while (points.length < n) {
      const p = { x: box.x + box.width * (0.15 + 0.7 * rng.next()), y: box.y + box.height * (0.15 + 0.7 * rng.next()) };
      if (points.every((q) => Math.hypot(p.x - q.x, p.y - q.y) > 30)) points.push(p);
    }
    const xs = points.map((p) => p.x);
    const ys = points.map((p) => p.y);
    const [l, t, r, b] = [Math.min(...xs) - CLEAR, Math.min(...ys) - CLEAR, Math.max(...xs) + CLEAR * 3, Math.max(...ys) + CLEAR];
    if (!taken.some((o) => o.left < r && o.right > l && o.top < b && o.bottom > t)) return points;
  }
  return null;
}

/** A drag from one point to another in a few moves. */
async function drag(page, a, b, moves = 6) {
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let s = 1; s <= moves; s++) await page.mouse.move(a.x + ((b.x - a.x) * s) / moves, a.y + ((b.y - a.y) * s) / moves);
  await page.mouse.up();
}

/** Draws one measurement of a kind through the mouse, as a user draws it with that tool. */
async function drawShape(page, kind, at) {
  const [a, b, c, d] = at;
  if (['length', 'roi', 'pencil'].includes(kind)) {
    if (kind === 'pencil') {
      // A freehand stroke bends through a middle point.
      const mid = { x: (a.x + b.x) / 2 + 20, y: (a.y + b.y) / 2 - 20 };
      await page.mouse.move(a.x, a.y);
      await page.mouse.down();
      for (const [p, q] of [[a, mid], [mid, b]]) for (let s = 1; s <= 6; s++) await page.mouse.move(p.x + ((q.x - p.x) * s) / 6, p.y + ((q.y - p.y) * s) / 6);
      await page.mouse.up();
    } else await drag(page, a, b);
  } else if (['angle', 'deviation'].includes(kind)) {
    // The first line is dragged, the third point clicked.
    await drag(page, a, b);
    for (let s = 1; s <= 4; s++) await page.mouse.move(b.x + ((c.x - b.x) * s) / 4, b.y + ((c.y - b.y) * s) / 4);
    await page.mouse.down();
    await page.mouse.up();
  } else if (['cobb', 'ctr'].includes(kind)) {
    await drag(page, a, b);
    await drag(page, c, d);
  } else if (kind === 'arrow') {
    await drag(page, a, b);
    const prompt = page.locator('.modal.prompt');
    await prompt.waitFor({ timeout: 10000 });
    await prompt.locator('input').fill('mark');
    await prompt.locator('button[type=submit]').click();
  } else if (kind === 'polygon') {
    // Clicked corner by corner, closed on the first.
    for (const p of [a, b, c, d, a]) {
      await page.mouse.move(p.x, p.y, { steps: 3 });
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForTimeout(60);
    }
  }
}

const gridBack = (page) => page.waitForFunction(() => !document.querySelector('.mpr-view') && !!document.querySelector('.grid'), null, { timeout: 60000 });
const waitCells = (page, n) => page.waitForFunction((n) => document.querySelectorAll('.cell').length === n, n);
const answerPrompt = async (page) => {
  const prompt = page.locator('.modal.prompt');
  if (await prompt.count()) await prompt.locator('button', { hasText: 'ปิดคนเดิม' }).click();
};

/**
 * Each step: when it can be taken (from the page's state), how often, and
 * what it does (answering the words printed for a failing run).
 */
const STEP_TABLE = [
  {
    name: 'mpr',
    weight: 3,
    when: (s) => !s.mpr && s.canMpr && s.filled.includes(s.active),
    async run({ page, state, run }) {
      // The stack the planes come from, image by image in its order, to hold the planes' numbers against.
      run.stack = await page.evaluate((cell) => {
        const element = document.querySelector(`.cell[data-cell="${cell}"] .viewport`);
        const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.element === element);
        return vp.getImageIds().map((id) => window.clv.metaData.get('imagePlaneModule', id).imagePositionPatient);
      }, state.active);
      await page.locator('.tool-button', { hasText: /^MPR/ }).click();
      await page.waitForFunction(() => /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? '') || !document.querySelector('.mpr-view'), null, { timeout: 60000 });
      return 'MPR';
    },
  },
  {
    name: '3d',
    weight: 4,
    when: (s) => s.mprReady && !s.in3d,
    async run({ page }) {
      // The planes may still be going up, and starting the 3D view holds the page: the page takes the
      // click once it is free (at load 35 not within 30 s).
      await page.getByRole('radio', { name: '3D' }).click({ timeout: 240000 });
      await drawn3d(page, { orRefused: true });
      // And the view done making: until then the page is busy and the next step's input waits on it.
      await page.waitForFunction(() => !document.querySelector('.mpr-header [role=radio][aria-busy]'), null, { timeout: 240000, polling: 500 });
      return '3D';
    },
  },
  {
    name: 'exit',
    weight: 5,
    when: (s) => s.mpr,
    async run({ page, rng }) {
      const esc = rng.next() < 0.5;
      if (esc) await page.keyboard.press('Escape');
      else await page.locator('button', { hasText: 'Exit MPR' }).click({ timeout: 120000 });
      await gridBack(page);
      return esc ? 'exit MPR by Esc' : 'exit MPR by its button';
    },
  },
  {
    name: 'layout',
    weight: 3,
    when: (s) => !s.mpr && s.loaded,
    async run({ page, rng }) {
      const [label, n] = rng.pick([['1', 1], ['1×2', 2], ['2×1', 2], ['1×3', 3], ['2×2', 4]]);
      await page.getByRole('radio', { name: label, exact: true }).click();
      await waitCells(page, n);
      return `layout ${label}`;
    },
  },
  {
    name: 'maximise',
    weight: 2,
    when: (s) => !s.mpr && s.cells > 1 && s.filled.length > 0,
    async run({ page, rng, state }) {
      const cell = state.maximized ? state.active : rng.pick(state.filled);
      const { x, y } = await centreOf(page, cell);
      const [px, py] = [x + rng.int(40) - 20, y + rng.int(40) - 20];
      // A double-click while the page is still taking the last step in can go unseen: a user clicks again.
      for (let tries = 0; ; tries++) {
        await page.mouse.dblclick(px, py);
        const toggled = await page.waitForFunction((was) => !!document.querySelector('.cell.max') !== was, state.maximized, { timeout: 3000 }).then(() => true, () => false);
        if (toggled) break;
        if (tries === 2) throw new Error('three double-clicks changed nothing');
      }
      return state.maximized ? `restore (double-click cell ${cell})` : `maximise cell ${cell}`;
    },
  },
  {
    name: 'activate',
    weight: 2,
    when: (s) => !s.mpr && s.filled.length > 1 && !s.maximized,
    async run({ page, rng, state }) {
      const cell = rng.pick(state.filled.filter((c) => c !== state.active));
      const { box } = await centreOf(page, cell);
      await page.mouse.click(box.x + 12, box.y + box.height - 12);
      return `click cell ${cell}`;
    },
  },
  ...[
    ['reset', 'Home', 'reset (Home)'],
    ['rotate', 'r', 'rotate +90° (R)'],
    ['rotate-back', 'Shift+KeyR', 'rotate −90° (Shift+R)'],
    ['flip', 'f', 'flip horizontally (F)'],
    ['flip-v', 'v', 'flip vertically (V)'],
    ['invert', 'i', 'invert (I)'],
    ['preset', 'Digit1', 'W/L preset 1'],
    ['preset-2', 'Digit2', 'W/L preset 2'],
    ['preset-3', 'Digit3', 'W/L preset 3'],
  ].map(([name, key, words]) => ({
    name,
    weight: name === 'reset' ? 2 : 1,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page }) {
      await page.keyboard.press(key);
      return words;
    },
  })),
  {
    name: 'zoom',
    weight: 2,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng, state }) {
      const { x, y } = await centreOf(page, state.active);
      const delta = rng.pick([-120, -60, 60, 120]);
      await page.mouse.move(x, y);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, delta);
      await page.keyboard.up('Control');
      return `zoom (Ctrl+wheel ${delta}) in cell ${state.active}`;
    },
  },
  {
    name: 'pan',
    weight: 2,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng, state }) {
      const { x, y } = await centreOf(page, state.active);
      const [dx, dy] = [rng.int(120) - 60, rng.int(120) - 60];
      await page.keyboard.press('p');
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let s = 1; s <= 5; s++) await page.mouse.move(x + (dx * s) / 5, y + (dy * s) / 5);
      await page.mouse.up();
      await page.keyboard.press('Escape');
      return `pan by (${dx}, ${dy}) in cell ${state.active}`;
    },
  },
  {
    name: 'scroll',
    weight: 3,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng }) {
      const [key, n] = rng.pick([['ArrowDown', 1 + rng.int(12)], ['ArrowUp', 1 + rng.int(12)], ['PageDown', 1], ['PageUp', 1]]);
      for (let i = 0; i < n; i++) await page.keyboard.press(key);
      return `scroll ${key} × ${n}`;
    },
  },
  {
    name: 'probe',
    weight: 3,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng, state }) {
      const place = rng.pick(['rod', 'cube', 'body', 'air']);
      const at = await placeIn(page, state.active, place, GEOMETRY);
      // A user clicks somewhere on the place, clear of the texts and drawings there when it can be.
      const spread = place === 'rod' ? 4 : 16;
      const taken = await drawnBoxes(page, `.cell[data-cell="${state.active}"] .viewport`);
      const base = { ...at };
      let clear = false;
      for (let tries = 0; tries < 12 && !clear; tries++) {
        at.x = base.x + rng.int(2 * spread + 1) - spread;
        at.y = base.y + rng.int(2 * spread + 1) - spread;
        const [l, t, r, b] = [at.x - 20, at.y - 30, at.x + 130, at.y + 30];
        clear = !taken.some((o) => o.left < r && o.right > l && o.top < b && o.bottom > t);
      }
      if (!clear) return `no room left for a probe on the ${place} in cell ${state.active}`;
      await page.keyboard.press('u');
      await page.mouse.click(at.x, at.y);
      await page.keyboard.press('Escape');
      return `probe on the ${place} in cell ${state.active}`;
    },
  },
  {
    name: 'resize',
    weight: 2,
    when: () => true,
    async run({ page, rng }) {
      const [width, height] = rng.pick([[1000, 660], [1200, 760], [900, 640], [1120, 700]]);
      await page.setViewportSize({ width, height });
      return `window ${width}×${height}`;
    },
  },
  {
    name: 'second-patient',
    weight: 4,
    when: (s) => !s.mpr && s.loaded && !s.chooser && s.inBar.length === 1,
    async run({ page, rng, state }) {
      // The patient the window does not hold yet, and the study of theirs on files.
      const who = state.inBar[0] === A.id ? B : A;
      const key = who === B ? 'b1' : 'a1';
      const study = STUDIES.find((s) => s.key === key);
      const way = rng.pick(['receive', 'receive', 'open', 'drop']);
      if (way === 'receive' && who === B) {
        await page.evaluate((sops) => window.__shell.receive(sops), study.sops);
        await page.waitForFunction(() => !!document.querySelector('select[aria-label="เลือกคนไข้"]') || /ได้รับภาพ DICOM/.test(document.querySelector('.statusbar')?.textContent ?? ''), null, { timeout: 60000 });
        return `patient ${who.id}'s images arrive at the receiver`;
      }
      const how = way === 'drop' ? 'dropped on the window' : 'opened from files';
      await page.evaluate(({ way, key }) => (way === 'drop' ? window.__shell.drop([`/${key}`]) : window.__shell.open([`/${key}`])), { way, key });
      // The question, or the load's end: Close All is disabled while a load runs.
      const askedOr = (loading) => !!document.querySelector('.modal.prompt') || !!document.querySelector('.sb-foot button:disabled') === loading;
      await page.waitForFunction(askedOr, true, { timeout: 10000 }).catch(() => {});
      await page.waitForFunction(askedOr, false, { timeout: 120000 });
      const asked = await page.locator('.modal.prompt').count();
      // Another patient's files beside a shown patient are never joined without the question.
      if (!asked) throw new Error(`patient ${who.id}'s files (${how}) were taken beside patient ${state.inBar[0]} without the question`);
      const answer = rng.next() < 0.4 ? 'เปิดเทียบกัน' : 'ปิดคนเดิม';
      await page.locator('.modal.prompt button', { hasText: answer }).click();
      await page.waitForFunction(() => !document.querySelector('.modal.prompt') && !/กำลัง/.test(document.querySelector('.statusbar')?.textContent ?? '') && document.querySelector('.cell .im'), null, { timeout: 60000 });
      return `patient ${who.id}'s files ${how}, "${answer}"`;
    },
  },
  {
    name: 'switch',
    weight: 4,
    when: (s) => !s.mpr && s.chooser,
    async run({ page }) {
      const before = await page.locator('.sb-id').textContent();
      const chooser = page.locator('select[aria-label="เลือกคนไข้"]');
      const values = await chooser.locator('option').evaluateAll((o) => o.map((e) => e.value).filter((v) => v && v !== '-'));
      await chooser.selectOption(values[0]);
      await page.waitForFunction((b) => document.querySelector('.sb-id')?.textContent !== b, before, { timeout: 30000 });
      return 'switch patient';
    },
  },
  {
    name: 'close-study',
    weight: 3,
    when: (s) => !s.mpr && s.closable > 0,
    async run({ page, rng, state }) {
      const n = rng.int(state.closable);
      const name = (await page.locator('.sb-block-head').nth(n).textContent()).trim();
      await page.locator('.sb-close').nth(n).click();
      await page.waitForFunction((name) => ![...document.querySelectorAll('.sb-block-head')].some((h) => h.textContent.trim() === name), name, { timeout: 30000 });
      return `close the study "${name}"`;
    },
  },
  {
    name: 'hide-names',
    weight: 2,
    when: (s) => !s.mpr && s.loaded,
    async run({ page, rng, state }) {
      if (rng.next() < 0.5) await page.keyboard.press('h');
      else await page.locator('button[aria-label="Hide name/HN"]').click();
      await page.waitForFunction((was) => (document.querySelector('button[aria-label="Hide name/HN"]')?.getAttribute('aria-pressed') === 'true') !== was, state.hideNames);
      return state.hideNames ? 'hide-name off (H)' : 'hide-name on (H)';
    },
  },
  {
    name: 'pacs-search',
    weight: 4,
    when: (s) => !s.mpr && s.patientsIn.length === 1,
    async run({ page, state }) {
      const hn = state.patientsIn[0];
      const box = page.getByRole('textbox', { name: 'HN', exact: true });
      await box.fill(hn);
      await box.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('.sb-studies button[data-key]').length > 0 && !/กำลังค้นหา/.test(document.querySelector('.sb-studies')?.textContent ?? ''), null, { timeout: 30000 });
      return `PACS search for HN ${hn}`;
    },
  },
  {
    name: 'pacs-open',
    weight: 2,
    when: (s) => !s.mpr && s.rows > 0,
    async run({ page, rng, state }) {
      const row = page.locator('.sb-studies button[data-key]').nth(rng.int(state.rows));
      const what = (await row.locator('.sb-desc').textContent()).trim();
      await row.click();
      await page.waitForFunction(() => !!document.querySelector('.modal.prompt') || ![...document.querySelectorAll('.sb-state')].some((e) => e.textContent === 'กำลังเปิด…'), null, { timeout: 60000 });
      await answerPrompt(page);
      return `open "${what}" from the PACS list`;
    },
  },
  {
    name: 'open-again',
    weight: 6,
    when: (s) => !s.mpr && !s.loaded,
    async run({ page, rng }) {
      const [paths, words] = rng.pick(LOADS);
      const drop = rng.next() < 0.3;
      await page.evaluate(({ paths, drop }) => (drop ? window.__shell.drop(paths) : window.__shell.open(paths)), { paths, drop });
      await page.waitForSelector('.cell .im', { timeout: 60000 });
      return `${words} ${drop ? 'dropped on' : 'handed to'} the empty window`;
    },
  },
  ...[
    ['length', 'l', 2, 2],
    ['angle', 'a', 3, 2],
    ['cobb', 'c', 4, 1],
    ['ctr', 't', 4, 1],
    ['roi', 'e', 2, 2],
    ['deviation', 'd', 3, 1],
    ['arrow', 'n', 2, 1],
    ['polygon', 'g', 4, 1],
    ['pencil', 'b', 2, 1],
  ].map(([name, key, points, weight]) => ({
    name,
    weight,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng, state }) {
      const at = await pointsIn(page, `.cell[data-cell="${state.active}"] .viewport`, points, rng);
      if (!at) return `no room left for a ${name} in cell ${state.active}`;
      await page.keyboard.press(key);
      await drawShape(page, name, at);
      await page.keyboard.press('Escape');
      return `${name} at ${at.map((p) => `(${Math.round(p.x)}, ${Math.round(p.y)})`).join(' ')} in cell ${state.active}`;
    },
  })),
  {
    name: 'autosize',
    weight: 2,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng, state }) {
      const place = rng.pick(['rod', 'cube']);
      const at = await placeIn(page, state.active, place, GEOMETRY);
      await page.keyboard.press('q');
      await page.mouse.click(at.x, at.y);
      await page.waitForTimeout(300);
      await page.keyboard.press('Escape');
      return `Auto size on the ${place} in cell ${state.active}`;
    },
  },
  {
    name: 'zoom-tool',
    weight: 2,
    when: (s) => !s.mpr && s.filled.includes(s.active),
    async run({ page, rng, state }) {
      const { x, y } = await centreOf(page, state.active);
      const dy = rng.pick([-60, -30, 30, 60]);
      await page.keyboard.press('z');
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let s = 1; s <= 5; s++) await page.mouse.move(x, y + (dy * s) / 5);
      await page.mouse.up();
      await page.keyboard.press('Escape');
      return `zoom with the Zoom tool (drag ${dy}) in cell ${state.active}`;
    },
  },
  {
    name: 'mpr-scroll',
    weight: 4,
    when: (s) => s.mprReady && s.mprPlanes,
    async run({ page, rng }) {
      const plane = rng.pick(['axial', 'coronal', 'sagittal']);
      const box = await page.locator(`.mpr-cell[data-plane="${plane}"] .mpr-viewport`).boundingBox();
      const n = 1 + rng.int(8);
      const delta = rng.next() < 0.5 ? 100 : -100;
      await page.mouse.move(box.x + box.width / 2 + rng.int(40) - 20, box.y + box.height / 2 + rng.int(40) - 20);
      for (let i = 0; i < n; i++) await page.mouse.wheel(0, delta);
      return `scroll the ${plane} plane (wheel ${delta} × ${n})`;
    },
  },
  {
    name: 'mpr-measure',
    weight: 3,
    when: (s) => s.mprReady && s.mprPlanes,
    async run({ page, rng }) {
      const plane = rng.pick(['axial', 'coronal', 'sagittal']);
      const [name, key, points] = rng.pick([['length', 'l', 2], ['angle', 'a', 3], ['roi', 'e', 2]]);
      const at = await pointsIn(page, `.mpr-cell[data-plane="${plane}"] .mpr-viewport`, points, rng);
      if (!at) return `no room left for a ${name} in the ${plane} plane`;
      await page.keyboard.press(key);
      await drawShape(page, name, at);
      return `${name} at ${at.map((p) => `(${Math.round(p.x)}, ${Math.round(p.y)})`).join(' ')} in the ${plane} plane`;
    },
  },
];

/** The patients whose studies the study bar lists. */
const inBar = (state) => [A, B].filter((who) => STUDIES.some((st) => st.who === who && state.heads.some((h) => h.includes(st.description)))).map((who) => who.id);

function chooseStep(rng, state) {
  state.inBar = inBar(state);
  const open = STEP_TABLE.filter((s) => s.when(state));
  let r = rng.next() * open.reduce((t, s) => t + s.weight, 0);
  for (const s of open) {
    r -= s.weight;
    if (r < 0) return s;
  }
  return open.at(-1);
}

/**
 * The screen's faults, read until they clear or persist for a few tries (a
 * render may be one frame behind; no pointer event comes meanwhile). `run`:
 * what the sequence keeps between steps (the stack MPR came from, the end
 * each plane counts from).
 */
async function lastingFaults(page, run) {
  let faults = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    await settle(page);
    const reading = await page.evaluate(readScreen, { phantoms: GEOMETRY });
    const hideNames = await page.evaluate(() => document.querySelector('button[aria-label="Hide name/HN"]')?.getAttribute('aria-pressed') === 'true');
    faults = screenFaults(reading, { patients: IDENTITY, hideNames });
    // The same cells judged from the screen alone, as the desktop suite judges them (the read-outs do not
    // tell inversion), each by the phantom of the patient it shows.
    const inverted = new Set(reading.cells.filter((c) => c.invert).map((c) => c.index));
    for (const id of new Set(reading.cells.map((c) => c.patientId).filter(Boolean))) {
      const mine = new Set(reading.cells.filter((c) => c.patientId === id).map((c) => c.index));
      const drawn = await page.evaluate(readDrawn, GEOMETRY[id]);
      drawn.cells = drawn.cells.filter((c) => mine.has(c.index) && !inverted.has(c.index));
      faults.push(...drawnFaults(drawn));
    }
    faults.push(...marksFaults(await page.evaluate(readMarks)));
    const ends = { ...run.ends };
    faults.push(...planeFaults(await page.evaluate(readPlanes, { phantoms: GEOMETRY, stack: run.stack ?? null }), ends));
    if (!faults.length) {
      run.ends = ends;
      return [];
    }
    await page.waitForTimeout(500);
  }
  return faults;
}

/**
 * Opens the page and its first files, one of the ways a window gets them:
 * the program started with them, handed to the running window, or dropped
 * on it. Answers the words for the step list.
 */
async function start(page, harnessUrl, rng) {
  const [paths, words] = rng.pick([LOADS[0], LOADS[0], LOADS[0], LOADS[2], LOADS[3]]);
  const way = rng.pick(['start', 'hand', 'drop']);
  await page.setViewportSize({ width: 1000, height: 660 });
  await page.addInitScript(installScreenShell, { ...shell, startPaths: way === 'start' ? paths : [] });
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clvApp.mountApp());
  await page.waitForFunction(() => !!window.__shell && !!document.querySelector('.toolbar'));
  if (way !== 'start') await page.evaluate(({ paths, way }) => (way === 'drop' ? window.__shell.drop(paths) : window.__shell.open(paths)), { paths, way });
  await page.waitForFunction(() => document.querySelectorAll('.cell .im').length === 2 && !/กำลัง/.test(document.querySelector('.statusbar')?.textContent ?? ''), null, { timeout: 60000 });
  return `${words} ${{ start: 'given at start', hand: 'handed to the running window', drop: 'dropped on the window' }[way]}`;
}

/** Runs one seeded sequence; throws with the seed and the steps taken when the screen goes wrong. */
export async function runSequence(page, harnessUrl, seed, steps) {
  const rng = randomOf(seed);
  const run = { stack: null, ends: {} };
  const taken = [await start(page, harnessUrl, randomOf(seed ^ 0x5bd1e995))];
  const report = (faults) =>
    `seed ${seed}: after ${taken.length} steps the screen is wrong\n  steps:\n${taken.map((t, i) => `    ${i + 1}. ${t}`).join('\n')}\n  faults:\n${faults.map((f) => `    - ${f}`).join('\n')}\n  again: CLV_SCREEN_SEEDS=${seed} CLV_SCREEN_STEPS=${steps} node browser-tests/run.mjs screen-check`;
  let faults = await lastingFaults(page, run);
  if (faults.length) throw new Error(report(faults));
  for (let n = 0; n < steps; n++) {
    await settle(page);
    const state = await pageState(page);
    const step = chooseStep(rng, state);
    let words;
    try {
      words = await step.run({ page, rng, state, run });
    } catch (e) {
      taken.push(`${step.name} (failed: ${String(e?.message ?? e).split('\n')[0]})`);
      throw new Error(report([`the step could not be taken: ${String(e?.message ?? e).split("\n").slice(0, 12).join(" / ")}`]));
    }
    taken.push(words);
    faults = await lastingFaults(page, run);
    if (faults.length) throw new Error(report(faults));
  }
  return taken;
}

export const tests = SEEDS.map((seed) => ({
  name: `seed ${seed}, ${STEPS} steps: after every step the screen shows the phantoms where the cameras, measurements, letters and read-outs say, and only the shown patient`,
  async run({ page, harnessUrl, errors }) {
    const taken = await runSequence(page, harnessUrl, seed, STEPS);
    assert.deepEqual(errors, [], `page errors after: ${taken.join(' → ')}`);
    console.log(`    seed ${seed}: ${taken.join(' → ')}`);
  },
}));
