// Measuring in the viewer window end to end: the arrow's text prompt and the
// View switch of the measurements, with real mouse input on a real cell.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { phantomGeometry, phantomSlice } from './phantom.mjs';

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

// ---- where each text is drawn ----

/** No text farther than this (CSS pixels) from its own drawing. */
const TEXT_REACH = 40;

/**
 * Each shown measurement text that lies farther than TEXT_REACH from its own
 * drawing, or nearer another drawing than its own. The drawings are the
 * annotations' handles on the canvas (lines through them; an ellipse through
 * its four); the texts are where the screen draws them.
 */
function misplacedTexts(page) {
  return page.evaluate((reach) => {
    const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.id.startsWith('cell-') && v.element.closest('.cell[data-cell="0"]'));
    const svg = vp.element.querySelector('svg');
    const at = svg.getBoundingClientRect();
    const segments = (a) => {
      const p = a.data.handles.points.map((w) => vp.worldToCanvas(w));
      const tool = a.metadata.toolName;
      if (tool === 'Probe') return [[p[0], p[0]]];
      if (tool === 'EllipticalROI') {
        const c = [0, 1].map((i) => (p[0][i] + p[1][i] + p[2][i] + p[3][i]) / 4);
        const u = [p[3][0] - c[0], p[3][1] - c[1]];
        const v = [p[0][0] - c[0], p[0][1] - c[1]];
        const ring = Array.from({ length: 49 }, (_, k) => [c[0] + Math.cos(k * Math.PI / 24) * u[0] + Math.sin(k * Math.PI / 24) * v[0], c[1] + Math.cos(k * Math.PI / 24) * u[1] + Math.sin(k * Math.PI / 24) * v[1]]);
        return ring.slice(1).map((q, i) => [ring[i], q]);
      }
      if (tool === 'Bidirectional') return [[p[0], p[1]], [p[2], p[3]]];
      const closed = tool === 'Polygon' ? [...p, p[0]] : p;
      return closed.slice(1).map((q, i) => [closed[i], q]);
    };
    // Distance from a rectangle to a segment, sampled along the segment.
    const rectTo = (r, [a, b]) => {
      let best = Infinity;
      for (let t = 0; t <= 1; t += 1 / 64) {
        const x = a[0] + (b[0] - a[0]) * t;
        const y = a[1] + (b[1] - a[1]) * t;
        best = Math.min(best, Math.hypot(Math.max(r.left - x, 0, x - r.right), Math.max(r.top - y, 0, y - r.bottom)));
      }
      return best;
    };
    const drawings = window.clv.tools.annotation.state.getAllAnnotations().filter((a) => a.metadata.toolName !== 'LinkedCursor');
    const wrong = [];
    for (const a of drawings) {
      const text = svg.querySelector(`g[data-annotation-uid="${a.annotationUID}"] text`);
      if (!text?.textContent) continue;
      const b = text.getBoundingClientRect();
      const r = { left: b.left - at.left, right: b.right - at.left, top: b.top - at.top, bottom: b.bottom - at.top };
      const from = (d) => Math.min(...segments(d).map((s) => rectTo(r, s)));
      const own = from(a);
      const name = `${a.metadata.toolName} "${text.textContent.slice(0, 24)}"`;
      if (own > reach) wrong.push(`${name} is ${Math.round(own)} px from its drawing`);
      for (const o of drawings) {
        if (o !== a && from(o) < own) wrong.push(`${name} lies ${Math.round(from(o))} px from a ${o.metadata.toolName}, ${Math.round(own)} px from its own`);
      }
    }
    return wrong;
  }, TEXT_REACH);
}

tests.push({
  name: 'a text whose usual spot lies on another drawing takes another end of its own',
  async run({ page, harnessUrl, errors }) {
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(harnessUrl);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate(() => window.clvApp.mountApp());
    await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
    const g = phantomGeometry({ size: 512, slices: 1, pixel: 0.7 });
    const who = { name: 'TEXT^CLEAR', id: 'HN8', birth: '19700101' };
    const buffer = phantomSlice(g, { k: 0, study: uid(), series: uid(), who, description: 'CHEST' });
    await page.setInputFiles('input[data-testid=file-input]', [{ name: 'chest.dcm', mimeType: 'application/dicom', buffer }]);
    await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 30000 });
    const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
    const p = ([x, y]) => [box.x + box.width / 2 + x, box.y + box.height / 2 + y];
    await page.locator('.cell[data-cell="0"] .viewport').hover();
    // A tall thin ellipse whose text would stand below it, on a wide ellipse drawn
    // first; a length whose text would stand right of its end, on a probe's circle.
    await page.keyboard.press('e');
    await drag(page, p([-70, 60]), p([70, 140]));
    await drag(page, p([-8, -110]), p([8, 45]));
    await page.keyboard.press('u');
    await page.mouse.click(...p([160, 200]));
    await page.waitForTimeout(450); // past the double-click wait
    await page.keyboard.press('l');
    await drag(page, p([-60, 200]), p([130, 200]));
    await page.waitForFunction(() => window.clv.tools.annotation.state.getAllAnnotations().filter((a) => a.metadata.toolName === 'Length').length === 1);
    await page.mouse.move(box.x + 5, box.y + box.height - 5);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await misplacedTexts(page), []);
    // Flipped, the drawings trade sides: no text is kept over another drawing.
    await page.keyboard.press('f');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await misplacedTexts(page), []);
    assert.deepEqual(errors, []);
  },
});

tests.push({
  name: 'every text stays beside its own drawing through zoom, pan, flip, rotation and a new drawing',
  async run({ page, harnessUrl, errors }) {
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(harnessUrl);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate(() => window.clvApp.mountApp());
    await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
    // One 512² slice at 0.7 mm: a 200 px line at Zoom 100% measures 140 mm.
    const g = phantomGeometry({ size: 512, slices: 1, pixel: 0.7 });
    const who = { name: 'TEXT^PLACES', id: 'HN7', birth: '19700101' };
    const buffer = phantomSlice(g, { k: 0, study: uid(), series: uid(), who, description: 'CHEST' });
    await page.setInputFiles('input[data-testid=file-input]', [{ name: 'chest.dcm', mimeType: 'application/dicom', buffer }]);
    await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 30000 });
    await page.locator('.cell[data-cell="0"] .viewport').hover();
    await page.keyboard.press('Shift+KeyZ');
    await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"]')?.textContent.includes('Zoom 100%'));
    const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
    // Points from the image's centre: the cube lies up and right, the rod left of the centre.
    const p = ([x, y]) => [box.x + box.width / 2 + x, box.y + box.height / 2 + y];
    const click = async (q) => {
      await page.mouse.click(...p(q));
      await page.waitForTimeout(450); // past the double-click wait
    };
    const lengths = [50, 110, 170, 230].map((y) => ['l', 'drag', [40, y], [240, y]]);
    const drawings = [
      ['u', 'click', [104, -96]],
      ['u', 'click', [220, -220]],
      ['e', 'drag', [-230, -230], [-130, -150]],
      ['g', 'click', [-240, 80], [-170, 80], [-170, 150], [-240, 150], [-240, 80]],
      ...lengths,
    ];
    const faults = [];
    const check = async (step) => {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (const f of await misplacedTexts(page)) faults.push(`${step}: ${f}`);
    };
    for (const [key, kind, ...points] of drawings) {
      await page.keyboard.press(key);
      if (kind === 'click') for (const q of points) await click(q);
      else await drag(page, p(points[0]), p(points[1]));
    }
    await page.waitForFunction(() => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].filter((t) => t.textContent === '140.0 mm').length === 4);
    await page.mouse.move(box.x + 5, box.y + box.height - 5);
    await check('drawn');
    await page.keyboard.press('Escape');
    await page.mouse.move(...p([0, 0]));
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -40);
    await page.keyboard.up('Control');
    await check('zoomed');
    await page.mouse.wheel(0, 60); // one image: the wheel pans
    await check('panned');
    await page.keyboard.press('f');
    await check('flipped');
    await page.keyboard.press('r');
    await check('flipped and turned');
    await page.keyboard.press('q');
    // The rod, turned with the image: left of the centre, a quarter turn on.
    const rod = await page.evaluate(([i, j]) => {
      const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.id.startsWith('cell-') && v.element.closest('.cell[data-cell="0"]'));
      const id = vp.getCurrentImageId();
      return vp.worldToCanvas(window.clv.cornerstone.utilities.imageToWorldCoords(id, [i, j]));
    }, [g.rod.ci, g.rod.cj]);
    await page.mouse.click(box.x + rod[0], box.y + rod[1]);
    await page.waitForFunction(() => window.clv.tools.annotation.state.getAllAnnotations().some((a) => a.metadata.toolName === 'Bidirectional'));
    await page.mouse.move(box.x + 5, box.y + box.height - 5);
    await check('sized');
    assert.deepEqual(faults, []);
    assert.deepEqual(errors, []);
  },
});

