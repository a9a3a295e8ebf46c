// The toolbar's More menu and Cine button, and the cine and DSA bars inside
// their cell, on real viewports and real multi-frame files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, part10, patient, uid } from '../test/fixtures/dicom.mjs';

const N = 32;

/** A multi-frame run whose frames differ in brightness; FrameTime 33.3 ms asks for 30 fps. */
function run({ frames, studyUid, seriesUid, seriesNumber, sopInstance = uid() }) {
  const px = new Int16Array(N * N * frames);
  for (let f = 0; f < frames; f++) for (let p = 0; p < N * N; p++) px[f * N * N + p] = (p % N) * 10 + f * 100;
  return ctSlice({
    rows: N,
    columns: N,
    frames,
    pixels: px,
    studyUid,
    seriesUid,
    seriesNumber,
    sopInstance,
    modality: 'XA',
    position: null,
    orientation: null,
    seriesDescription: `RUN ${seriesNumber}`,
    extra: [[0x00181063, 'DS', '33.3']],
    who: { name: 'ANGIO^ONE', id: '5150' },
  });
}

let runs = [];

export async function setup({ fixtures }) {
  const study = uid();
  runs = [run({ frames: 4, studyUid: study, seriesUid: uid(), seriesNumber: 1 }), run({ frames: 3, studyUid: study, seriesUid: uid(), seriesNumber: 2 })];
  fs.writeFileSync(path.join(fixtures, 'tb-run.dcm'), runs[0]);
  longRun = run({ frames: 96, studyUid: uid(), seriesUid: uid(), seriesNumber: 7 });
}

let longRun = null;
/** What each drawn frame costs in the slow-drawing test, far above the 33 ms that 30 fps leaves. */
const SLOW_DRAW_MS = 120;

const im = (page, cell = 0) => page.evaluate((c) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent ?? null, cell);
const waitIm = (page, text, cell = 0) =>
  page.waitForFunction(([c, t]) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent === t, [cell, text], { timeout: 20000 });
const status = (page) => page.textContent('.status-message');

export const tests = [
  {
    name: 'cine plays in its cell at the file rate and stops when the cell changes series; DSA starts at the shown frame and its bar acts there',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.setInputFiles('input[data-testid=file-input]', runs.map((b, i) => ({ name: `run${i}.dcm`, mimeType: 'application/dicom', buffer: b })));
      await waitIm(page, 'Im 1/4');
      const cine = page.locator('.toolbar button.tool-button:has-text("Cine")');
      assert.equal(await cine.getAttribute('title'), 'เล่นภาพต่อเนื่อง (Space) · CT/MR เลื่อนทีละ slice · ultrasound เล่นคลิป');
      await cine.click();
      const bar = page.locator('.cell[data-cell="0"] .cine-bar');
      await bar.waitFor();
      assert.equal(await page.locator('.cine-bar').count(), 1, 'the bar is in the playing cell only');
      assert.equal(await bar.locator('.cine-fps').textContent(), '30 fps');
      assert.equal(await cine.getAttribute('class'), 'tool-button on');
      await bar.getByRole('button', { name: 'เร็วขึ้น' }).click();
      assert.equal(await bar.locator('.cine-fps').textContent(), '40 fps');
      await bar.getByRole('button', { name: 'ช้าลง' }).click();
      await bar.getByRole('button', { name: 'ช้าลง' }).click();
      assert.equal(await bar.locator('.cine-fps').textContent(), '24 fps');
      // It plays: the frame moves on by itself.
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent !== 'Im 1/4', null, { timeout: 5000 });
      // Another series in the playing cell ends cine.
      await page.keyboard.press('ArrowRight');
      await waitIm(page, 'Im 1/3');
      await page.waitForFunction(() => !document.querySelector('.cine-bar'));
      const shown = await im(page);
      await page.waitForTimeout(400);
      assert.equal(await im(page), shown, 'nothing plays any more');
      assert.equal(await cine.getAttribute('class'), 'tool-button');

      // Back to the four-frame run, on its third frame: DSA starts there, frame 1 as mask.
      await page.keyboard.press('ArrowLeft');
      await waitIm(page, 'Im 1/4');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await waitIm(page, 'Im 3/4');
      await page.keyboard.press('Space');
      await page.locator('.cell[data-cell="0"] .cine-bar').waitFor();
      await page.click('.toolbar button:has-text("More")');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelectorAll('.cell .cine-bar').length === 1 && !document.querySelector('.toolbar [role=menu]'));
      await page.keyboard.press('Space');
      await page.waitForFunction(() => !document.querySelector('.cine-bar'));
      // The frame cine stopped on is drawn (and named) in a frame or two.
      const frameBefore = await page.evaluate(async () => {
        const read = () => document.querySelector('.cell[data-cell="0"] .im')?.textContent;
        let last = read();
        for (let same = 0; same < 5; ) {
          await new Promise((done) => requestAnimationFrame(done));
          const now = read();
          same = now === last ? same + 1 : 0;
          last = now;
        }
        return last;
      });
      await page.click('.toolbar button:has-text("More")');
      await page.click('[role=menuitem]:has-text("DSA (ลบภาพ mask)")');
      const dsa = page.locator('.cell[data-cell="0"] .dsa-bar');
      await dsa.waitFor();
      assert.equal(await im(page), frameBefore, 'the subtracted run starts at the frame shown');
      assert.equal(await dsa.locator('span').first().textContent(), 'DSA · mask 1');
      assert.equal(await status(page), 'DSA: frame 1 เป็น mask · เลื่อนไป frame ก่อนสารทึบแสงมาแล้วกด “Mask = นี้” ได้ · Auto แก้ผู้ป่วยขยับ');
      await dsa.getByRole('button', { name: 'Mask = นี้' }).click();
      await page.waitForFunction((f) => document.querySelector('.dsa-bar span')?.textContent === `DSA · mask ${f}`, Number(frameBefore.split(' ')[1].split('/')[0]));
      await dsa.locator('button[title="เลื่อน mask ไปขวา 1 pixel"]').click();
      await dsa.locator('button[title="เลื่อน mask ลง 1 pixel"]').click();
      await page.waitForFunction(() => document.querySelector('.dsa-bar .dsa-shift')?.textContent === '1, 1');
      assert.equal(await im(page), frameBefore, 'the bar keeps the frame');
      await dsa.getByRole('button', { name: 'Off' }).click();
      await page.waitForFunction(() => !document.querySelector('.dsa-bar'));
      assert.equal(await im(page), frameBefore, 'the original run comes back on the same frame');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the cine bar and the bottom corners’ text, the size-trust line among them, never cover each other in any layout or window size',
    async run({ page, baseUrl, errors }) {
      /** Overlaps of the cine bar with each text line of the bottom corners (the lines’ own text boxes, not their blocks). */
      const covered = () =>
        page.evaluate(() => {
          const cell = document.querySelector('.cell[data-cell="0"]');
          const bar = cell.querySelector('.cine-bar').getBoundingClientRect();
          const out = [];
          for (const corner of cell.querySelectorAll('.corner.bl, .corner.br')) {
            const walk = document.createTreeWalker(corner, NodeFilter.SHOW_TEXT);
            for (let t = walk.nextNode(); t; t = walk.nextNode()) {
              const range = document.createRange();
              range.selectNodeContents(t);
              for (const r of range.getClientRects()) {
                const x = Math.min(r.right, bar.right) - Math.max(r.left, bar.left);
                const y = Math.min(r.bottom, bar.bottom) - Math.max(r.top, bar.top);
                if (x > 0.5 && y > 0.5) out.push(t.textContent);
              }
            }
          }
          return { cell: Math.round(cell.getBoundingClientRect().width), trust: cell.querySelector('.trust')?.textContent ?? null, out };
        });
      for (const size of [{ width: 1000, height: 700 }, { width: 1600, height: 900 }, { width: 800, height: 600 }]) {
        await page.setViewportSize(size);
        await page.goto(`${baseUrl}/index.html`);
        await page.setInputFiles('input[data-testid=file-input]', [{ name: 'run.dcm', mimeType: 'application/dicom', buffer: runs[0] }]);
        await waitIm(page, 'Im 1/4');
        for (const layout of ['1', '1×2', '2×1', '1×3', '2×2']) {
          await page.getByRole('radio', { name: layout, exact: true }).click();
          await page.waitForFunction((l) => document.querySelector(`.sb-layouts [aria-label="${l}"]`)?.getAttribute('aria-checked') === 'true', layout);
          if (!(await page.locator('.cell[data-cell="0"] .cine-bar').count())) await page.locator('.toolbar button.tool-button:has-text("Cine")').click();
          await page.locator('.cell[data-cell="0"] .cine-bar').waitFor();
          const seen = await covered();
          assert.match(seen.trust ?? '', / mm\/px · ไม่ทราบที่มาของขนาด/, `${size.width} px, ${layout}: the trust line is shown`);
          assert.deepEqual(seen.out, [], `${size.width} px, ${layout} (cell ${seen.cell} px): the cine bar covers ${JSON.stringify(seen.out)}`);
        }
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'cine that cannot draw at the chosen rate shows, beside it, the rate of the frames really drawn',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.setInputFiles('input[data-testid=file-input]', [{ name: 'long.dcm', mimeType: 'application/dicom', buffer: longRun }]);
      await waitIm(page, 'Im 1/96');
      // Every draw of the cell now costs SLOW_DRAW_MS of the page's time; the
      // draws are counted here, apart from the bar.
      await page.evaluate((ms) => {
        window.__drawn = [];
        document.querySelector('.cell[data-cell="0"] .viewport').addEventListener('CORNERSTONE_IMAGE_RENDERED', () => {
          const t = performance.now();
          window.__drawn.push(t);
          while (performance.now() - t < ms);
        });
      }, SLOW_DRAW_MS);
      await page.keyboard.press('Space');
      const bar = page.locator('.cell[data-cell="0"] .cine-bar');
      await bar.waitFor();
      assert.equal(await bar.locator('.cine-fps').textContent(), '30 fps', 'the chosen rate stays in the bar');
      await page.waitForFunction(() => document.querySelector('.cine-reached') && performance.now() - window.__drawn[0] > 3000, null, { timeout: 20000 });
      const seen = await page.evaluate(() => {
        const t = performance.now();
        const counted = (window.__drawn.filter((d) => d > t - 2000).length * 1000) / 2000;
        return { text: document.querySelector('.cine-reached').textContent, counted };
      });
      const m = /^ได้จริง (\d+) fps$/.exec(seen.text);
      assert.ok(m, `the reached rate reads "ได้จริง {n} fps": ${seen.text}`);
      const shown = Number(m[1]);
      assert.ok(seen.counted < 1000 / SLOW_DRAW_MS + 1, `frames really drawn per second: ${seen.counted}`);
      assert.ok(Math.abs(shown - seen.counted) <= 1.5, `the bar shows ${shown} fps, ${seen.counted} frames a second were drawn`);
      await page.keyboard.press('Space');
      await page.waitForFunction(() => !document.querySelector('.cine-bar'));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the More menu lists its entries as the toolbar shows them and every entry reaches its command; Close All ends DSA',
    async run({ page, harnessUrl, fixtureUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await page.evaluate(async (url) => {
        const c = window.clv;
        const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/tb-run.dcm`) }, () => true);
        const vp = c.viewports.enableViewport(document.getElementById('vp'), 'tb-vp');
        await c.viewports.showStack(vp, r.imageIds);
        vp.scroll(1);
        await new Promise((ok) => setTimeout(ok, 100));
        window.counted = [];
        c.setViewerHooks({
          countUsage: (k) => window.counted.push(k),
          timeCurve: () => 'curve asked',
          bleedSummary: async (_vp, say) => say('bleed asked'),
        });
        const el = document.createElement('div');
        document.body.prepend(el);
        window.tb = window.clvToolbar.mountToolbar(el, vp, { key: 'xa', imageIds: r.imageIds, modality: 'XA', number: 1, description: 'RUN', thickness: 0 });
      }, fixtureUrl);
      const more = page.locator('.toolbar [role=radiogroup] .menu-anchor > button');
      await more.waitFor();
      assert.equal(await more.textContent(), 'More');
      assert.equal(await more.getAttribute('title'), 'เครื่องมือวัดเพิ่มเติม: Polygon, Polyline, Deviation, Pencil, Bleed volume');
      await more.click();
      const entries = await page.$$eval('.toolbar [role=menu] > *', (els) =>
        els.map((e) => [e.getAttribute('role'), e.textContent, e.getAttribute('aria-checked')].filter((x) => x !== null).join('|')),
      );
      assert.deepEqual(entries, [
        'menuitemradio|PolygonG|false',
        'menuitemradio|PolylineO|false',
        'menuitemradio|DeviationD|false',
        'menuitemradio|PencilB|false',
        'menuitemradio|Bleed volumeJ|false',
        'separator|',
        'menuitem|Time curve ของ ROI',
        'menuitem|DSA (ลบภาพ mask)',
        'separator|',
        'menuitem|ASPECTS (CT stroke)',
        'menuitem|ภาพสรุป Bleed volume',
      ]);
      assert.equal(await page.getAttribute('[role=menuitemradio]:has-text("Polygon")', 'title'), 'รูปหลายเหลี่ยม: คลิกทีละจุด ดับเบิลคลิกหรือคลิกจุดแรกเพื่อปิด · พื้นที่และเส้นรอบรูป (G)');
      // A press outside closes it.
      await page.mouse.click(5, 400);
      await page.waitForFunction(() => !document.querySelector('.toolbar [role=menu]'));

      const choose = async (text) => {
        await more.click();
        await page.click(`.toolbar [role=menu] >> text="${text}"`);
        await page.waitForFunction(() => !document.querySelector('.toolbar [role=menu]'));
      };
      await choose('Bleed volume');
      assert.equal(await more.textContent(), 'Bleed volume');
      assert.equal(await more.getAttribute('class'), 'tool-button on');
      await choose('Time curve ของ ROI');
      assert.equal(await page.evaluate(() => window.tb.s.status), 'curve asked');
      await choose('ภาพสรุป Bleed volume');
      await page.waitForFunction(() => window.tb.s.status === 'bleed asked');
      await choose('ASPECTS (CT stroke)');
      assert.equal(await page.evaluate(() => window.tb.s.ui.aspectsOpen), true);
      await choose('DSA (ลบภาพ mask)');
      const on = await page.evaluate(() => {
        const { s, cineDsa } = window.tb;
        const cell = s.model.cells[0];
        return { key: cell.key, start: cell.start, first: cell.imageIds[0].startsWith('dsa:'), state: cineDsa.dsa() && cineDsa.dsa().mask };
      });
      assert.deepEqual(on, { key: 'xa#dsa', start: 1, first: true, state: 0 });
      const after = await page.evaluate(() => {
        const { s, ops, cineDsa } = window.tb;
        const frame = cineDsa.dsa().frames[0];
        const before = !!window.clvToolbar.dsaEntry(frame);
        ops.closing.closeAll(false);
        return { before, entry: window.clvToolbar.dsaEntry(frame) ?? null, state: cineDsa.dsa(), counted: window.counted, tool: s.ui.tool };
      });
      assert.deepEqual(after, {
        before: true,
        entry: null,
        state: null,
        counted: ['tool.bleed', 'use.aspects', 'use.dsa'],
        tool: 'scroll',
      });
    },
  },
];

/** A colour run of the same study (no value can be read from it), 64² RGB. */
function colourRun({ frames, studyUid, seriesUid }) {
  return part10({
    sopClass: '1.2.840.10008.5.1.4.1.1.3.1',
    sopInstance: uid(),
    elements: [
      [0x00080060, 'CS', 'US'],
      [0x0008103e, 'LO', 'COLOUR'],
      ...patient({ name: 'ANGIO^ONE', id: '5150' }),
      [0x0020000d, 'UI', studyUid],
      [0x0020000e, 'UI', seriesUid],
      [0x00200011, 'IS', '9'],
      [0x00280002, 'US', 3],
      [0x00280004, 'CS', 'RGB'],
      [0x00280006, 'US', 0],
      [0x00280008, 'IS', String(frames)],
      [0x00280010, 'US', 64],
      [0x00280011, 'US', 64],
      [0x00280100, 'US', 8],
      [0x00280101, 'US', 8],
      [0x00280102, 'US', 7],
      [0x00280103, 'US', 0],
      [0x7fe00010, 'OB', new Uint8Array(64 * 64 * 3 * frames).fill(90)],
    ],
  });
}

tests.push({
  name: 'the time curve reads its values before it opens: a curve without values leaves the tags panel open, one with values replaces it',
  async run({ page, harnessUrl }) {
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.goto(harnessUrl);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate(() => window.clvApp.mountApp());
    await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
    const studyUid = uid();
    await page.setInputFiles('input[data-testid=file-input]', [
      { name: 'colour.dcm', mimeType: 'application/dicom', buffer: colourRun({ frames: 4, studyUid, seriesUid: uid() }) },
      { name: 'run.dcm', mimeType: 'application/dicom', buffer: run({ frames: 4, studyUid, seriesUid: uid(), seriesNumber: 1 }) },
    ]);
    await page.getByRole('radio', { name: '1', exact: true }).click();
    const shows = (description, timeout = 20000) =>
      page.waitForFunction((d) => (document.querySelector('.cell[data-cell="0"] .corner.tr')?.textContent ?? '').includes(d) && !!document.querySelector('.cell[data-cell="0"] .im'), description, { timeout });
    const curveOf = async () => {
      await page.keyboard.press('e');
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      await page.mouse.move(box.x + box.width / 2 - 30, box.y + box.height / 2 - 30);
      await page.mouse.down();
      for (let s = 1; s <= 6; s++) await page.mouse.move(box.x + box.width / 2 - 30 + s * 10, box.y + box.height / 2 - 30 + s * 10);
      await page.mouse.up();
      await page.locator('.toolbar [role=radiogroup] .menu-anchor > button').click();
      await page.getByRole('menuitem', { name: /Time curve ของ ROI/ }).click();
    };
    const panels = () => page.evaluate(() => ({ tags: !!document.querySelector('.tags-panel'), curve: document.querySelectorAll('.curve-panel tbody tr').length }));
    // The two series of the study, one step apart in either order.
    const showing = () => page.evaluate(() => document.querySelector('.cell[data-cell="0"] .corner.tr')?.textContent ?? '');
    await page.waitForFunction(() => !!document.querySelector('.cell[data-cell="0"] .im'), null, { timeout: 20000 });
    // The study's two series, one step apart (the study bar orders them, the window picks the first shown).
    const step = async (description) => {
      for (const key of ['ArrowRight', 'ArrowLeft', 'ArrowLeft']) {
        if ((await showing()).includes(description)) break;
        await page.keyboard.press(key);
        await shows(description, 3000).catch(() => {});
      }
      await shows(description);
    };
    await step('COLOUR');
    await page.getByRole('button', { name: 'DICOM tags' }).click();
    await page.waitForSelector('.tags-panel');
    await curveOf();
    await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'อ่านค่าในภาพช่วงเวลาอื่นไม่ได้', null, { timeout: 20000 });
    assert.deepEqual(await panels(), { tags: true, curve: 0 });

    await step('RUN 1');
    await curveOf();
    await page.waitForSelector('.curve-panel tbody tr', { timeout: 20000 });
    assert.deepEqual(await panels(), { tags: false, curve: 4 });
  },
});

tests.push({
  name: 'panels opened together stack in the order they were opened, the last one taking the clicks, and a dialog covers them all',
  async run({ page, harnessUrl, errors }) {
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.goto(harnessUrl);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate(() => window.clvApp.mountApp());
    await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
    await page.setInputFiles('input[data-testid=file-input]', [{ name: 'run.dcm', mimeType: 'application/dicom', buffer: run({ frames: 4, studyUid: uid(), seriesUid: uid(), seriesNumber: 1 }) }]);
    await page.getByRole('radio', { name: '1', exact: true }).click();
    await waitIm(page, 'Im 1/4');
    const SELECTOR = { tags: '.tags-panel:not(.aspects-panel)', aspects: '.aspects-panel', curve: '.curve-panel' };
    const more = async (item) => {
      await page.locator('.toolbar [role=radiogroup] .menu-anchor > button').click();
      await page.getByRole('menuitem', { name: item }).click();
    };
    const open = {
      tags: () => page.getByRole('button', { name: 'DICOM tags' }).click(),
      aspects: () => more(/ASPECTS \(CT stroke\)/),
      curve: async () => {
        // An ellipse across the cell's centre, drawn once; the curve is read from it.
        if (!(await page.locator('.cell[data-cell="0"] svg ellipse').count())) {
          await page.keyboard.press('e');
          const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
          await page.mouse.move(box.x + box.width / 2 - 30, box.y + box.height / 2 - 30);
          await page.mouse.down();
          for (let s = 1; s <= 6; s++) await page.mouse.move(box.x + box.width / 2 - 30 + s * 10, box.y + box.height / 2 - 30 + s * 10);
          await page.mouse.up();
        }
        await more(/Time curve ของ ROI/);
      },
    };
    /** What lies on top at the middle of where the two panels overlap: the name of the panel under the pointer there. */
    const onTop = (a, b) =>
      page.evaluate(([sa, sb, all]) => {
        const ra = document.querySelector(sa).getBoundingClientRect();
        const rb = document.querySelector(sb).getBoundingClientRect();
        const x = (Math.max(ra.left, rb.left) + Math.min(ra.right, rb.right)) / 2;
        const y = (Math.max(ra.top, rb.top) + Math.min(ra.bottom, rb.bottom)) / 2;
        const hit = document.elementFromPoint(x, y);
        if (hit?.closest('.modal-backdrop')) return 'dialog';
        return Object.entries(all).find(([, s]) => hit?.closest(s))?.[0] ?? hit?.className ?? null;
      }, [SELECTOR[a], SELECTOR[b], SELECTOR]);
    // Every pair that can be open together, in both orders where both are possible
    // (the curve closes the tags panel when it opens).
    for (const [first, second] of [['tags', 'aspects'], ['aspects', 'tags'], ['curve', 'aspects'], ['aspects', 'curve'], ['curve', 'tags']]) {
      await open[first]();
      await page.waitForSelector(SELECTOR[first]);
      await open[second]();
      await page.waitForSelector(SELECTOR[second]);
      assert.equal(await onTop(first, second), second, `${second} opened after ${first} lies over it`);
      // The last one's close button takes the real click, then the first one's.
      await page.locator(`${SELECTOR[second]} button[aria-label="ปิด"]`).click({ timeout: 5000 });
      await page.waitForSelector(SELECTOR[second], { state: 'detached' });
      await page.locator(`${SELECTOR[first]} button[aria-label="ปิด"]`).click({ timeout: 5000 });
      await page.waitForSelector(SELECTOR[first], { state: 'detached' });
    }
    // The settings dialog over three open panels covers each of them.
    for (const p of ['curve', 'aspects', 'tags']) {
      await open[p]();
      await page.waitForSelector(SELECTOR[p]);
    }
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.waitForSelector('.modal.settings');
    for (const [a, b] of [['curve', 'aspects'], ['aspects', 'tags'], ['curve', 'tags']]) assert.equal(await onTop(a, b), 'dialog', `the dialog covers ${a} and ${b}`);
    assert.deepEqual(errors, []);
  },
});
