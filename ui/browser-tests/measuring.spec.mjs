// Measuring in the viewer window end to end: the arrow's text prompt and the
// View switch of the measurements, with real mouse input on a real cell.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

function series(n) {
  const study = uid();
  const seriesUid = uid();
  const sops = Array.from({ length: n }, () => uid());
  const files = sops.map((sop, i) => ({
    name: `IM${i + 1}`,
    mimeType: 'application/dicom',
    buffer: ctSlice({ studyUid: study, seriesUid, sopInstance: sop, instanceNumber: i + 1, position: [0, 0, i * 2] }),
  }));
  return { sops, files };
}

async function viewer(page, baseUrl, n = 3) {
  const s = series(n);
  // Usage counts go to the page's local simulation, read back by the tests.
  await page.addInitScript(() => localStorage.setItem('clv.devImprove', JSON.stringify({ told: true, answered: true, on: true })));
  await page.goto(`${baseUrl}/index.html`);
  await page.setInputFiles('input[data-testid=file-input]', s.files);
  await page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, `Im 1/${n}`);
  await page.bringToFront();
  return s;
}

/** A point of cell 0's viewport, as fractions of its size, in page coordinates. */
async function at(page, fx, fy) {
  const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
  return [box.x + box.width * fx, box.y + box.height * fy];
}

async function drag(page, from, to) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 8 });
  await page.mouse.up();
}

const counts = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('clv.devImprove')).counts ?? {});

const LINES = '.cell[data-cell="0"] svg line, .cell[data-cell="0"] svg path';
const strokes = (page) => page.evaluate((sel) => [...document.querySelectorAll(sel)].map((l) => l.getAttribute('stroke')).filter(Boolean), LINES);
const HIGHLIGHTED = 'rgb(0, 255, 0)';

/** The pixels of a page rectangle as the screen shows them (canvas and drawings together), RGBA. */
async function shownPixels(page, clip) {
  const png = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return Array.from(ctx.getImageData(0, 0, c.width, c.height).data);
  }, png);
}

export const tests = [
  {
    name: 'a measurement\'s text on white bone keeps a dark outline, so it reads on any image',
    async run({ page, baseUrl, errors }) {
      // Wider than the cell, so the image fills it from side to side.
      const [rows, columns] = [64, 256];
      const files = [{ name: 'bone', mimeType: 'application/dicom', buffer: ctSlice({ rows, columns, pixels: new Int16Array(rows * columns).fill(3000) }) }];
      await page.goto(`${baseUrl}/index.html`);
      await page.setInputFiles('input[data-testid=file-input]', files);
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1');
      await page.keyboard.press('l');
      await drag(page, await at(page, 0.4, 0.5), await at(page, 0.6, 0.5));
      await page.mouse.move(...(await at(page, 0.5, 0.9)));
      const label = await page.waitForFunction(() => {
        const t = [...document.querySelectorAll('.cell[data-cell="0"] svg text')].find((e) => / mm$/.test(e.textContent));
        if (!t) return null;
        const r = t.getBoundingClientRect();
        return r.width > 0 && { x: Math.floor(r.x), y: Math.floor(r.y), width: Math.ceil(r.width), height: Math.ceil(r.height) };
      });
      const clip = await label.jsonValue();
      const px = await shownPixels(page, clip);
      let dark = 0;
      let bright = 0;
      for (let i = 0; i < px.length; i += 4) {
        const lum = (px[i] + px[i + 1] + px[i + 2]) / 3;
        if (lum < 60) dark++;
        if (lum > 240) bright++;
      }
      assert.ok(bright > 0, 'the label lies on white');
      assert.ok(dark > px.length / 4 / 20, `${dark} dark pixels of ${px.length / 4} around the label's letters`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'an arrow whose text prompt is cancelled or left empty stays without text; a typed text shows beside it',
    async run({ page, baseUrl, errors }) {
      const { sops } = await viewer(page, baseUrl);
      await page.keyboard.press('n');
      const answers = [
        async (prompt) => prompt.getByRole('button', { name: 'Cancel' }).click(),
        async (prompt) => prompt.getByRole('button', { name: 'OK' }).click(),
        async (prompt) => {
          await prompt.locator('input').fill('ก้อน');
          await prompt.getByRole('button', { name: 'OK' }).click();
        },
      ];
      for (const [i, answer] of answers.entries()) {
        await drag(page, await at(page, 0.3, 0.2 + i * 0.25), await at(page, 0.6, 0.3 + i * 0.25));
        const prompt = page.locator('.modal.prompt');
        await prompt.waitFor();
        assert.equal(await prompt.locator('.prompt-text').textContent(), 'ข้อความที่ลูกศร');
        await answer(prompt);
        await prompt.waitFor({ state: 'detached' });
      }
      const key = `clv.measure:${sops[0]}`;
      // Saves follow each change after a pause, the typed text last.
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? 'null')?.frames['1'].annotations[2]?.label === 'ก้อน', key);
      const record = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
      assert.deepEqual(
        record.frames['1'].annotations.map((a) => [a.toolName, a.label]),
        [['ArrowAnnotate', undefined], ['ArrowAnnotate', undefined], ['ArrowAnnotate', 'ก้อน']],
      );
      const texts = await page.locator('.cell[data-cell="0"] svg text').allTextContents();
      assert.deepEqual(texts.filter(Boolean), ['ก้อน']);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'Clear all leaves no drawing of any tool on the cells, the linked cursor\'s mark included, and nothing stored',
    async run({ page, baseUrl, errors }) {
      const { sops } = await viewer(page, baseUrl);
      await page.keyboard.press('l');
      await drag(page, await at(page, 0.2, 0.5), await at(page, 0.8, 0.5));
      const key = `clv.measure:${sops[0]}`;
      await page.waitForFunction((k) => !!localStorage.getItem(k), key);
      // The linked cursor's mark on the image (counted before the click: it may be drawn at once).
      const drawn = (sel) => page.evaluate((q) => document.querySelectorAll(q).length, sel);
      const SHAPES = '.cell[data-cell="0"] svg :is(line, path, circle, ellipse, polyline, rect, text)';
      const before = await drawn(SHAPES);
      await page.keyboard.press('x');
      await page.mouse.click(...(await at(page, 0.4, 0.3)));
      await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length > n, [SHAPES, before]);
      await page.getByRole('button', { name: 'Clear', exact: true }).click();
      const confirm = page.locator('.modal.prompt');
      await confirm.waitFor();
      await confirm.getByRole('button', { name: 'Clear all' }).click();
      await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 0, SHAPES);
      await page.waitForFunction((k) => localStorage.getItem(k) === null, key);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'hiding and showing the measurements (Alt+F12) clears the highlight of the line under the pointer',
    async run({ page, baseUrl, errors }) {
      await viewer(page, baseUrl);
      await page.keyboard.press('l');
      const [a, b] = [await at(page, 0.2, 0.5), await at(page, 0.8, 0.5)];
      await drag(page, a, b);
      // The pointer over the line highlights it.
      await page.mouse.move(a[0] + 5, a[1] + 40);
      await page.mouse.move((a[0] + b[0]) / 2, a[1], { steps: 4 });
      await page.waitForFunction(
        ([sel, c]) => [...document.querySelectorAll(sel)].some((l) => l.getAttribute('stroke') === c),
        [LINES, HIGHLIGHTED],
      );
      await page.keyboard.press('Alt+F12');
      await page.waitForFunction((sel) => !document.querySelector(sel), LINES);
      await page.mouse.move(a[0] + 5, a[1] + 60, { steps: 4 });
      await page.keyboard.press('Alt+F12');
      await page.waitForFunction((sel) => !!document.querySelector(sel), LINES);
      assert.ok(!(await strokes(page)).includes(HIGHLIGHTED), JSON.stringify(await strokes(page)));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'refused double-clicks (1×1 layout, arrow tool, finishing a polygon) neither maximise nor count; with Length one maximises, counts once and leaves no dot',
    async run({ page, baseUrl, errors }) {
      const { sops } = await viewer(page, baseUrl);
      const key = `clv.measure:${sops[0]}`;
      const storedTools = () => page.evaluate((k) => (JSON.parse(localStorage.getItem(k) ?? 'null')?.frames['1'].annotations ?? []).map((a) => a.toolName), key);
      const refused = async () => {
        assert.equal(await page.locator('.cell.max').count(), 0);
        assert.equal((await counts(page))['use.maximize'], undefined);
      };
      // One cell: nothing to maximise into.
      await page.locator('.sb-layouts [role=radio][title="1 ช่อง"]').click();
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 1);
      await page.mouse.dblclick(...(await at(page, 0.5, 0.5)));
      await refused();
      await page.locator('.sb-layouts [role=radio][title="2 ช่อง ซ้าย-ขวา"]').click();
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 2);
      // The arrow keeps its double-click.
      await page.keyboard.press('n');
      await page.mouse.dblclick(...(await at(page, 0.5, 0.5)));
      await refused();
      await page.keyboard.press('Escape');
      // A polygon is closed by the double-click and stays.
      await page.keyboard.press('g');
      for (const [fx, fy] of [[0.3, 0.3], [0.7, 0.3], [0.7, 0.7]]) await page.mouse.click(...(await at(page, fx, fy)));
      await page.mouse.dblclick(...(await at(page, 0.3, 0.7)));
      await page.waitForFunction((k) => (JSON.parse(localStorage.getItem(k) ?? 'null')?.frames['1'].annotations ?? []).some((a) => a.toolName === 'Polygon'), key);
      const polygon = (await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key)).frames['1'].annotations.find((a) => a.toolName === 'Polygon');
      assert.deepEqual([polygon.closed, polygon.points.length >= 4], [true, true]);
      await refused();

      await page.keyboard.press('l');
      await page.mouse.dblclick(...(await at(page, 0.5, 0.5)));
      await page.locator('.cell.max').waitFor();
      assert.equal((await counts(page))['use.maximize'], 1);
      // The presses of the double-click leave no dot-sized Length beside the polygon.
      await page.locator('.cell.max svg path').first().waitFor();
      const texts = await page.locator('.cell.max svg tspan').allTextContents();
      assert.deepEqual(texts.map((t) => t.split(' ')[0]), ['Area', 'Perimeter']);
      assert.ok(!(await storedTools()).includes('Length'));
      assert.deepEqual(errors, []);
    },
  },
];
