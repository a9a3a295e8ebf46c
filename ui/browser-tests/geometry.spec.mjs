// The linked cursor, the cross-reference lines and one-click sizing on real
// cornerstone3D viewports: an axial and a sagittal series cut from one
// generated volume, in one window and across the two pages of a set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

const N = 32;
const MM = 0.7; // the fixture writer's pixel spacing; slices are as far apart, so voxels are cubes
const BALL = { x: 16, y: 16, z: 16, r: 6 };

/** Voxel steps in mm as a DS value holds them (at most 16 characters). */
const mm = (n) => Number((n * MM).toFixed(4));

/** The volume's value at voxel (x, y, z): a bright ball in soft tissue with a faint gradient. */
function voxel(x, y, z) {
  const d2 = (x - BALL.x) ** 2 + (y - BALL.y) ** 2 + (z - BALL.z) ** 2;
  return d2 <= BALL.r * BALL.r ? 800 : 40 + ((x + y + z) % 3);
}

function volumeSeries({ study = uid(), frame = uid(), sagittalFrame = frame, sagittalType = null, sagittalName = 'SAGITTAL', sagittalNumber = 2 } = {}) {
  const axial = uid();
  const sagittal = uid();
  const files = [];
  const common = { studyUid: study, studyDate: '20250315', extra: [[0x00200052, 'UI', frame]] };
  const sagittalExtra = [[0x00080008, 'CS', sagittalType ?? ['ORIGINAL', 'PRIMARY', 'AXIAL']], [0x00200052, 'UI', sagittalFrame]];
  for (let k = 0; k < N; k++) {
    const px = new Int16Array(N * N);
    for (let r = 0; r < N; r++) for (let c = 0; c < N; c++) px[r * N + c] = voxel(c, r, k);
    files.push({
      name: `AX${k + 1}`,
      mimeType: 'application/dicom',
      buffer: ctSlice({ ...common, rows: N, columns: N, pixels: px, seriesUid: axial, seriesNumber: 1, instanceNumber: k + 1, seriesDescription: 'AXIAL', position: [0, 0, mm(k)], orientation: [1, 0, 0, 0, 1, 0] }),
    });
  }
  for (let i = 0; i < N; i++) {
    // Rows run from head to foot, columns from front to back.
    const px = new Int16Array(N * N);
    for (let r = 0; r < N; r++) for (let c = 0; c < N; c++) px[r * N + c] = voxel(i, c, N - 1 - r);
    files.push({
      name: `${sagittalName}${i + 1}`,
      mimeType: 'application/dicom',
      buffer: ctSlice({ ...common, extra: sagittalExtra, rows: N, columns: N, pixels: px, seriesUid: sagittal, seriesNumber: sagittalNumber, instanceNumber: i + 1, seriesDescription: sagittalName, position: [mm(i), 0, mm(N - 1)], orientation: [0, 1, 0, 0, 0, -1] }),
    });
  }
  return files;
}

const FILES = volumeSeries();

export function setup({ fixtures }) {
  // DCMTK reads the slices as the planes they claim to be.
  const file = path.join(fixtures, 'geometry-sagittal.dcm');
  fs.writeFileSync(file, FILES[N + 3].buffer);
  const dump = execFileSync('dcmdump', ['+P', '0020,0032', '+P', '0020,0037', '+P', '0020,0052', file], { encoding: 'utf8' });
  assert.match(dump, /\(0020,0032\) DS \[2\.1\\0\\21\.7\]/);
  assert.match(dump, /\(0020,0037\) DS \[0\\1\\0\\0\\0\\-1\]/);
  assert.match(dump, /\(0020,0052\) UI \[[\d.]+\]/);
}

/** Opens the volume's two series; answers the cell numbers of the axial and the sagittal series. */
async function openVolume(page, baseUrl, files = FILES) {
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  await page.setInputFiles('input[data-testid=file-input]', files);
  // The first series shows, and takes the mouse, while later files still
  // register: a press before the load's end would find the other stack short.
  await page.waitForFunction(() => performance.getEntriesByName('clv-load-end').length > 0, null, { timeout: 30000 });
  await page.waitForFunction(() => [0, 1].every((c) => document.querySelector(`.cell[data-cell="${c}"] .im`)), null, { timeout: 30000 });
  const se0 = (await page.locator('.cell[data-cell="0"] .se').textContent()).trim();
  return se0 === 'Se 1' ? { axial: 0, sagittal: 1 } : { axial: 1, sagittal: 0 };
}

const imText = (page, cell) => page.evaluate((c) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent, cell);

async function waitIm(page, cell, text) {
  await page.waitForFunction(([c, t]) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent === t, [cell, text], { timeout: 10000 });
}

/** The page point of voxel column c, row r of a cell's square image fitted into its viewport. */
async function pointAt(page, cell, c, r) {
  const box = await page.locator(`.cell[data-cell="${cell}"] .viewport`).boundingBox();
  const side = Math.min(box.width, box.height);
  return {
    x: box.x + box.width / 2 + ((c + 0.5) / N - 0.5) * side,
    y: box.y + box.height / 2 + ((r + 0.5) / N - 0.5) * side,
  };
}

/** The cross-reference lines drawn in a cell: [{ id, y1, y2, x1, x2, stroke }]. */
function refLines(page, cell) {
  return page.evaluate(
    (c) =>
      [...document.querySelectorAll(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`)].map((l) => ({
        id: l.getAttribute('data-id'),
        x1: Number(l.getAttribute('x1')),
        y1: Number(l.getAttribute('y1')),
        x2: Number(l.getAttribute('x2')),
        y2: Number(l.getAttribute('y2')),
        stroke: l.getAttribute('stroke'),
      })),
    cell,
  );
}

/** The number of drawn strokes of the cursor mark (four short lines) in a cell. */
const cursorStrokes = (page, cell) =>
  page.evaluate((c) => [...document.querySelectorAll(`.cell[data-cell="${c}"] svg line`)].filter((l) => !(l.getAttribute('data-id') ?? '').startsWith('clv-ref-')).length, cell);

async function wheel(page, cell, steps) {
  const box = await page.locator(`.cell[data-cell="${cell}"] .viewport`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, 100);
    await page.waitForTimeout(30);
  }
}

async function key(page, k) {
  await page.locator('body').press(k);
}

/** Takes the linked cursor in a cell and presses it on voxel column c, row r; answers the page point. */
async function pressCursor(page, cell, c, r) {
  await page.locator(`.cell[data-cell="${cell}"] .viewport`).click();
  await key(page, 'x');
  const p = await pointAt(page, cell, c, r);
  await page.mouse.click(p.x, p.y);
  return p;
}

export const tests = [
  {
    name: 'the reference line of the axial moves on the sagittal as the axial scrolls, and back',
    async run({ page, baseUrl, errors }) {
      const { axial, sagittal } = await openVolume(page, baseUrl);
      await page.locator(`.cell[data-cell="${axial}"] .viewport`).click();
      await key(page, 'Control+F12');
      await page.waitForFunction((c) => document.querySelector(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`), sagittal);
      const [before] = await refLines(page, sagittal);
      // The active cell's line is green; the horizontal line of the first axial lies at the image's foot.
      assert.equal(before.stroke, 'rgb(0, 255, 0)');
      assert.ok(Math.abs(before.y1 - before.y2) < 0.5, JSON.stringify(before));
      const bottom = await pointAt(page, sagittal, 0, N - 1);
      const box = await page.locator(`.cell[data-cell="${sagittal}"] .viewport`).boundingBox();
      assert.ok(Math.abs(box.y + before.y1 - bottom.y) < 2, `line at ${box.y + before.y1}, foot row at ${bottom.y}`);
      // And the sagittal's own plane shows on the axial, blue there.
      const onAxial = await refLines(page, axial);
      assert.equal(onAxial.length, 1);
      assert.equal(onAxial[0].stroke, 'rgb(0, 200, 255)');

      await wheel(page, axial, 10);
      await waitIm(page, axial, `Im 11/${N}`);
      await page.waitForFunction(
        ([c, y]) => {
          const l = document.querySelector(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`);
          return l && Number(l.getAttribute('y1')) < y - 5;
        },
        [sagittal, before.y1],
      );
      const [after] = await refLines(page, sagittal);
      const perSlice = (box.height < box.width ? box.height : box.width) / N;
      assert.ok(Math.abs(before.y1 - after.y1 - 10 * perSlice) < 2, `moved ${before.y1 - after.y1}, want ${10 * perSlice}`);

      // Switched off, no line stays.
      await key(page, 'Control+F12');
      await page.waitForFunction((c) => !document.querySelector(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`), sagittal);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'no line comes from a scout image or from a series of another frame of reference',
    async run({ page, baseUrl, errors }) {
      const study = uid();
      const frame = uid();
      const files = [
        ...volumeSeries({ study, frame, sagittalType: ['ORIGINAL', 'PRIMARY', 'LOCALIZER'], sagittalName: 'SCOUT' }),
        ...volumeSeries({ study, frame: uid(), sagittalName: 'OTHERFRAME', sagittalNumber: 3 }).filter((f) => f.name.startsWith('OTHERFRAME')),
      ];
      const { axial, sagittal: scout } = await openVolume(page, baseUrl, files);
      await page.locator(`.cell[data-cell="${scout}"] .viewport`).click();
      await key(page, 'Control+F12');
      // The scout shows where the axial lies; the axial shows nothing of the scout.
      await page.waitForFunction((c) => document.querySelector(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`), scout);
      await page.waitForTimeout(300);
      assert.equal((await refLines(page, axial)).length, 0);
      // A sagittal of another frame of reference in the scout's cell: no line either way.
      await page.locator('.study-bar .sb-item', { hasText: 'OTHERFRAME' }).click();
      await page.waitForFunction((c) => document.querySelector(`.cell[data-cell="${c}"] .se`)?.textContent.trim() === 'Se 3', scout);
      await page.waitForTimeout(500);
      assert.equal((await refLines(page, scout)).length, 0);
      assert.equal((await refLines(page, axial)).length, 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a press with the linked cursor brings the sagittal to the point and marks it there; another tool removes the mark',
    async run({ page, baseUrl, errors }) {
      const { axial, sagittal } = await openVolume(page, baseUrl);
      const p = await pressCursor(page, axial, 30, 20);
      await waitIm(page, sagittal, `Im 31/${N}`);
      await page.waitForFunction((c) => [...document.querySelectorAll(`.cell[data-cell="${c}"] svg line`)].length >= 4, sagittal);
      assert.equal(await imText(page, axial), `Im 1/${N}`, 'the cell pressed in stays where it is');
      // A drag moves it along (at most once a frame).
      const q = await pointAt(page, axial, 12, 20);
      await page.mouse.move(p.x, p.y);
      await page.mouse.down();
      await page.mouse.move((p.x + q.x) / 2, q.y, { steps: 3 });
      // The last move and the release come together, as a quick hand gives
      // them: the drag ends where it was let go, with no frame between.
      const cdp = await page.context().newCDPSession(page);
      await Promise.all([
        cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: q.x, y: q.y, button: 'left', buttons: 1 }),
        cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: q.x, y: q.y, button: 'left', buttons: 0, clickCount: 1 }),
      ]);
      await cdp.detach();
      await waitIm(page, sagittal, `Im 13/${N}`);
      await key(page, 'Escape');
      await page.waitForFunction((c) => [...document.querySelectorAll(`.cell[data-cell="${c}"] svg line`)].length === 0, sagittal);
      assert.equal(await cursorStrokes(page, axial), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'one click of Auto size on the ball leaves a bidirectional measurement across it',
    async run({ page, baseUrl, errors }) {
      const { axial, sagittal } = await openVolume(page, baseUrl);
      // The cursor on the sagittal's middle row brings the axial to the ball's centre.
      await pressCursor(page, sagittal, BALL.y, N - 1 - BALL.z);
      await waitIm(page, axial, `Im ${BALL.z + 1}/${N}`);
      // A right-button zoom over a cell that shows the cursor mark finds no handle of it to grab.
      const z = await pointAt(page, axial, 8, 8);
      await page.mouse.move(z.x, z.y);
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(z.x, z.y + 20, { steps: 4 });
      await page.mouse.up({ button: 'right' });
      await key(page, 'q');
      const c = await pointAt(page, axial, BALL.x, BALL.y);
      await page.mouse.click(c.x, c.y);
      await page.waitForFunction(() => document.querySelector('.statusbar')?.textContent.includes('Auto size: วัดให้แล้ว'), null, { timeout: 5000 });
      assert.match(await page.textContent('.statusbar'), /Auto size: วัดให้แล้ว \(ยาว × กว้าง\) · ลากจุดปลายเพื่อแก้ได้ · ไม่ตรงใจให้กด Delete แล้ววัดเอง/);
      // The status comes first; the drawing's text with the next render.
      await page.waitForFunction((cell) => [...document.querySelectorAll(`.cell[data-cell="${cell}"] svg text`)].some((t) => /L: [\d.]+ mm/.test(t.textContent)), axial, { timeout: 5000 });
      // The bidirectional text: the ball's diameter is 2r + 1 voxels of 0.7 mm, less the smoothed rim.
      const text = await page.evaluate((cell) => [...document.querySelectorAll(`.cell[data-cell="${cell}"] svg text`)].map((t) => t.textContent).join(' | '), axial);
      const m = /L: ([\d.]+) mm/.exec(text);
      assert.ok(m, text);
      assert.ok(Math.abs(Number(m[1]) - (2 * BALL.r + 1) * MM) <= 2 * MM, text);
      // A press on an end of the long axis drags that end instead of sizing again.
      const box = await page.locator(`.cell[data-cell="${axial}"] .viewport`).boundingBox();
      const ends = await page.evaluate((cell) => {
        const lines = [...document.querySelectorAll(`.cell[data-cell="${cell}"] svg line`)].map((l) => ['x1', 'y1', 'x2', 'y2'].map((k) => Number(l.getAttribute(k))));
        return lines.sort((a, b) => Math.hypot(b[2] - b[0], b[3] - b[1]) - Math.hypot(a[2] - a[0], a[3] - a[1]))[0];
      }, axial);
      const [x1, y1, x2, y2] = ends;
      const len = Math.hypot(x2 - x1, y2 - y1);
      const out = [(x2 - x1) / len, (y2 - y1) / len];
      await page.mouse.move(box.x + x2, box.y + y2);
      await page.mouse.down();
      await page.mouse.move(box.x + x2 + out[0] * 30, box.y + y2 + out[1] * 30, { steps: 6 });
      await page.mouse.up();
      await page.waitForTimeout(300);
      const texts = await page.evaluate((cell) => [...document.querySelectorAll(`.cell[data-cell="${cell}"] svg text`)].map((t) => t.textContent).join(' | '), axial);
      const lengths = [...texts.matchAll(/L: ([\d.]+) mm/g)].map((x) => Number(x[1]));
      assert.equal(lengths.length, 1, texts);
      assert.ok(lengths[0] > Number(m[1]) + 1, `${lengths[0]} after the drag, ${m[1]} before`);
      // A click on the soft tissue around it finds no edge.
      const off = await pointAt(page, axial, 4, 4);
      await page.mouse.click(off.x, off.y);
      await page.waitForFunction(() => document.querySelector('.statusbar')?.textContent.includes('Auto size: หาขอบไม่เจอ'), null, { timeout: 5000 });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the partner page follows the linked cursor, and its own reference lines follow the scroll it is sent',
    async run({ page, context, baseUrl, errors }) {
      const other = await context.newPage();
      try {
        const cellsA = await openVolume(page, baseUrl);
        const cellsB = await openVolume(other, baseUrl);
        await other.bringToFront();
        await other.locator(`.cell[data-cell="${cellsB.axial}"] .viewport`).click();
        await key(other, 'Control+F12');
        await other.waitForFunction((c) => document.querySelector(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`), cellsB.sagittal);
        const [start] = await refLines(other, cellsB.sagittal);

        await page.bringToFront();
        await pressCursor(page, cellsA.axial, 30, 20);
        await waitIm(page, cellsA.sagittal, `Im 31/${N}`);
        await waitIm(other, cellsB.sagittal, `Im 31/${N}`);
        await other.waitForFunction((c) => [...document.querySelectorAll(`.cell[data-cell="${c}"] svg line`)].some((l) => !(l.getAttribute('data-id') ?? '').startsWith('clv-ref-')), cellsB.sagittal);
        // The sagittal's line on the partner's axial moved with it.
        const [onAxial] = await refLines(other, cellsB.axial);
        assert.ok(onAxial, 'line on the partner axial');

        // With Sync view on, the axial's scroll reaches the partner and moves the line on its sagittal.
        await key(page, 'Escape');
        await page.click('button:has-text("Sync view")');
        await other.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Sync view' && b.getAttribute('aria-pressed') === 'true'));
        await wheel(page, cellsA.axial, 6);
        await waitIm(other, cellsB.axial, `Im 7/${N}`);
        await other.waitForFunction(
          ([c, y]) => {
            const l = document.querySelector(`.cell[data-cell="${c}"] svg line[data-id^="clv-ref-"]`);
            return l && Number(l.getAttribute('y1')) < y - 5;
          },
          [cellsB.sagittal, start.y1],
        );
        assert.deepEqual(errors, []);
      } finally {
        await other.close();
      }
    },
  },
];
