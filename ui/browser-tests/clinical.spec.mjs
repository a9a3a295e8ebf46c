// The clinical panels on real viewports: the generated summary picture is
// drawn, its Secondary Capture passes the DICOM validator and joins the
// source's study as a new series that shows in a viewport.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { checkDicom } from '../test/fixtures/checkDicom.mjs';

const STUDY = uid();
/** Thai text in TIS-620 bytes, the source file's declared character set. */
const tis620 = (s) => Buffer.from([...s].map((ch) => (ch === '^' ? 0x5e : ch.codePointAt(0) - 0x0e01 + 0xa1)));

export async function setup({ fixtures }) {
  fs.writeFileSync(
    path.join(fixtures, 'clin-0.dcm'),
    ctSlice({
      studyUid: STUDY,
      seriesUid: uid(),
      instanceNumber: 1,
      charset: 'ISO_IR 166',
      who: { name: tis620('สมชาย^ใจดี'), id: '000777' },
      extra: [[0x00080050, 'SH', 'A77']],
    }),
  );
}

const DIAGRAM = '<svg xmlns="http://www.w3.org/2000/svg" width="494" height="190" viewBox="0 0 494 190"><rect width="494" height="190" fill="#00ff00"/></svg>';

async function showSource(page, harnessUrl, fixtureUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(async (url) => {
    const c = window.clv;
    const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/clin-0.dcm`) }, () => true);
    window.clinSource = r;
    window.clinVp = await c.show(r.imageIds);
  }, fixtureUrl);
}

export const tests = [
  {
    name: 'the summary picture is drawn, validates as a Secondary Capture and opens as a new series of the same study',
    async run({ page, harnessUrl, fixtureUrl }) {
      await showSource(page, harnessUrl, fixtureUrl);
      const out = await page.evaluate(async (svg) => {
        const vp = window.clinVp;
        const made = await window.clvClinical.makeSummaryImage(vp, {
          title: 'ASPECTS (ซีกขวา) = 7 / 10 and a title long enough to wrap onto a second line of the panel',
          lines: ['บริเวณที่หักคะแนน: C (caudate)'],
          svg,
          credit: 'แพทย์เป็นผู้ประเมินแต่ละบริเวณ · Calvora รวมคะแนนและสร้างภาพนี้',
          description: 'Calvora ASPECTS (generated)',
          seriesNumber: 9901,
        });
        const ctx = made.canvas.getContext('2d');
        const px = (x, y) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
        const a = made.canvas.width - 680;
        // The diagram is centred in the panel's column below the title and line.
        let green = 0;
        const col = ctx.getImageData(a + 32, 0, 616, 1024).data;
        for (let i = 0; i < col.length; i += 4) if (col[i] === 0 && col[i + 1] === 255 && col[i + 2] === 0) green++;
        const c = window.clv;
        const r = await c.registerDicomFile({ data: made.file.slice().buffer }, () => true);
        const studies = c.groupStudies([window.clinSource, r], []);
        const shown = await c.show(r.imageIds);
        const stats = c.canvasStats();
        let bin = '';
        for (let i = 0; i < made.file.length; i += 0x8000) bin += String.fromCharCode(...made.file.subarray(i, i + 0x8000));
        return {
          size: [made.canvas.width, made.canvas.height],
          capture: [vp.canvas.width, vp.canvas.height],
          banner: px(5, 5),
          panel: px(made.canvas.width - 3, 500),
          green,
          sop: made.sopInstanceUid,
          record: { sop: r.sopUID, modality: r.modality, series: r.seriesNumber, description: r.seriesDescription, name: r.patientName },
          studies: studies.map((s) => s.series.map((x) => x.description)),
          shownId: shown.getCurrentImageId(),
          stats,
          file: btoa(bin),
        };
      }, DIAGRAM);
      const a = Math.round((out.capture[0] * 980) / out.capture[1]);
      assert.deepEqual(out.size, [a + 680, 1024]);
      assert.deepEqual(out.banner, [255, 196, 0]);
      assert.deepEqual(out.panel, [0x15, 0x17, 0x1b]);
      // 616 px wide → h = min(380, 190 × 616 / 494) = 236.9, w = 616: about 616 × 237 pixels.
      assert.ok(out.green > 616 * 230 && out.green < 616 * 240, `diagram pixels ${out.green}`);
      assert.equal(out.record.sop, out.sop);
      assert.deepEqual(out.record, { sop: out.sop, modality: 'OT', series: 9901, description: 'Calvora ASPECTS (generated)', name: 'สมชาย ใจดี' });
      assert.equal(out.studies.length, 1, 'the summary joins the source study');
      assert.equal(out.studies[0].length, 2);
      assert.ok(out.stats.nonBlack > 1000, 'the new series shows');

      const file = Buffer.from(out.file, 'base64');
      const check = checkDicom(file);
      assert.deepEqual(check.errors, []);
      assert.deepEqual([check.width, check.height], out.size);
      assert.match(check.dump, new RegExp(`\\(0020,000d\\) UI \\[${STUDY.replace(/\./g, '\\.')}\\]`));
      assert.match(check.dump, /\(0010,0010\) PN \[สมชาย\^ใจดี\]/);
      assert.match(check.dump, /\(0008,0050\) SH \[A77\]/);
      // The read-back's first pixel is the banner's yellow.
      assert.deepEqual([...check.pnm.subarray(0, 3)], [255, 196, 0]);
    },
  },
  {
    name: 'a diagram that cannot be drawn fails with "diagram"',
    async run({ page, harnessUrl, fixtureUrl }) {
      await showSource(page, harnessUrl, fixtureUrl);
      const text = await page.evaluate(() =>
        window.clvClinical
          .makeSummaryImage(window.clinVp, { title: 't', lines: [], svg: '<svg', credit: 'c', description: 'd', seriesNumber: 1 })
          .then(
            () => 'made',
            (e) => e.message,
          ),
      );
      assert.equal(text, 'diagram');
    },
  },
];

/** The centre of the first element matching a selector inside the panel, in page coordinates. */
const centre = (page, selector) =>
  page.evaluate((sel) => {
    const r = document.querySelector(`#aspects ${sel}`).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector);

async function clickAt(page, selector) {
  const p = await centre(page, selector);
  await page.mouse.click(p.x, p.y);
}

const panelText = (page, cls) => page.locator(`#aspects .${cls}`).textContent();

tests.push({
  name: 'the ASPECTS panel: regions toggle by click (labels let the pointer through), the side mirrors, the summary validates',
  async run({ page, harnessUrl, fixtureUrl }) {
    await showSource(page, harnessUrl, fixtureUrl);
    await page.evaluate(() => {
      const el = document.createElement('div');
      el.id = 'aspects';
      el.style.cssText = 'position:absolute;left:300px;top:0;width:520px';
      document.body.appendChild(el);
      window.aspects = window.clvClinical.mountAspectsPanel(el, window.clinVp);
    });
    await page.waitForSelector('#aspects [data-region="C"]');
    // Before a side is chosen nothing can be marked and no summary made.
    await clickAt(page, '[data-region="C"]');
    assert.equal(await panelText(page, 'aspects-score'), 'เลือกซีกที่จะประเมินก่อน');
    assert.equal(await page.locator('#aspects .primary').isDisabled(), true);

    await page.getByLabel('ซีกขวาของผู้ป่วย (R)').check();
    assert.equal(await panelText(page, 'aspects-marked'), 'ยังไม่ได้เลือก: คลิกบริเวณที่เห็น hypoattenuation ให้เป็นสีแดง');
    // The label "C" lies over the caudate: a click on it marks the region beneath.
    const label = await page.evaluate(() => {
      const t = [...document.querySelectorAll('#aspects text')].find((e) => e.textContent === 'C');
      const r = t.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.click(label.x, label.y);
    const red = () => page.evaluate(() => [...document.querySelectorAll('#aspects [data-region]')].filter((p) => p.getAttribute('fill') === '#e5484d').map((p) => p.dataset.region));
    assert.deepEqual(await red(), ['C']);
    await clickAt(page, '[data-region="M5"]');
    await clickAt(page, '[data-region="M2"]');
    assert.equal(await panelText(page, 'aspects-score'), 'ASPECTS = 7 / 10');
    assert.equal(
      await panelText(page, 'aspects-marked'),
      'หัก 3 บริเวณ: C (caudate), M2 (MCA cortex lateral to the insula), M5 (lateral MCA, above the ganglia)',
    );
    // The head outline and the midline change nothing; a marked region clicked again unmarks.
    const head = await page.evaluate(() => {
      const g = document.querySelector('#aspects svg g').getBoundingClientRect();
      return { x: g.x + g.width * 0.62, y: g.y + g.height * 0.15 };
    });
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.getAttribute('data-region') ?? null, head), null);
    await page.mouse.click(head.x, head.y);
    assert.equal(await panelText(page, 'aspects-score'), 'ASPECTS = 7 / 10');
    await clickAt(page, '[data-region="M5"]');
    assert.equal(await panelText(page, 'aspects-score'), 'ASPECTS = 8 / 10');
    await clickAt(page, '[data-region="M5"]');

    // Left: the marks stay and move to the other half of the head.
    const before = await centre(page, '[data-region="C"]');
    await page.getByLabel('ซีกซ้ายของผู้ป่วย (L)').check();
    const after = await centre(page, '[data-region="C"]');
    assert.equal(await panelText(page, 'aspects-score'), 'ASPECTS = 7 / 10');
    assert.ok(after.x > before.x + 20, 'the caudate moves to the viewer’s right half');

    await page.locator('#aspects .primary').click();
    await page.waitForFunction(() => window.aspects.made.length === 1 && document.querySelector('#aspects .primary').textContent === 'สร้างภาพสรุป');
    await page.keyboard.press('Escape');
    const out = await page.evaluate(() => {
      const m = window.aspects.made[0];
      let bin = '';
      for (let i = 0; i < m.file.length; i += 0x8000) bin += String.fromCharCode(...m.file.subarray(i, i + 0x8000));
      return { side: m.side, marked: m.marked.sort(), file: btoa(bin), closed: window.aspects.calls.closed };
    });
    assert.deepEqual([out.side, out.marked, out.closed], ['L', ['C', 'M2', 'M5'], 1]);
    const check = checkDicom(Buffer.from(out.file, 'base64'));
    assert.deepEqual(check.errors, []);
    assert.match(check.dump, /\(0020,0011\) IS \[9901\]/);
    assert.match(check.dump, /\(0008,103e\) LO \[Calvora ASPECTS \(generated\)\]/);
  },
});

// ---- RECIST in the viewer window -------------------------------------------

function recistFiles() {
  const study = uid();
  const series = uid();
  return [1, 2].map((n) => ({
    name: `R${n}.dcm`,
    mimeType: 'application/dicom',
    buffer: ctSlice({ studyUid: study, seriesUid: series, instanceNumber: n, position: [0, 0, n * 2], who: { name: 'RECIST^ONE', id: 'RC0001' } }),
  }));
}

async function openViewer(page, baseUrl, files) {
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  await page.setInputFiles('input[data-testid=file-input]', files);
  await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/2', null, { timeout: 30000 });
  await page.locator('.statusbar button:has-text("RECIST")').click();
  await page.waitForSelector('.recist-panel:not([hidden])');
}

const field = (page, lesion, row) => page.locator(`.recist-cell[data-lesion="${lesion}"] input[data-row="${row}"]`);
const lineTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].map((t) => t.textContent));

/** Drags with the left button across the first cell, in fractions of its size. */
async function dragIn(page, box, [x0, y0], [x1, y1]) {
  await page.mouse.move(box.x + box.width * x0, box.y + box.height * y0);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * x1, box.y + box.height * y1, { steps: 8 });
  await page.mouse.up();
}

async function typeValue(page, lesion, row, text) {
  const f = field(page, lesion, row);
  await f.click();
  await f.fill(text);
  await f.press('Enter');
}

tests.push({
  name: 'RECIST in the window: a drawn line links with its label, the sheet is shared with a second page and survives a reload',
  async run({ page, baseUrl, context }) {
    const files = recistFiles();
    await page.evaluate(() => localStorage.clear()).catch(() => {});
    await openViewer(page, baseUrl, files);
    // A Length line drawn on the image, taken into T1's baseline.
    await page.keyboard.press('l');
    const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
    await dragIn(page, box, [0.3, 0.5], [0.7, 0.5]);
    await page.waitForTimeout(300);
    await page.locator('.recist-cell[data-lesion="1"] .recist-take').first().click();
    await page.waitForFunction(() => /^T1 baseline = \d+\.\d mm \(การตรวจ 05\/01\/2024\)$/.test(document.querySelector('.status-message')?.textContent ?? ''));
    assert.match(await field(page, 1, 'base').inputValue(), /^\d+\.\d$/);
    assert.equal(await field(page, 1, 'base').getAttribute('class'), 'recist-value linked');
    await page.waitForFunction(() => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].some((t) => t.textContent.startsWith('T1 · ')));
    // Moving the line's end updates the linked value.
    const before = Number(await field(page, 1, 'base').inputValue());
    await dragIn(page, box, [0.7, 0.5], [0.85, 0.5]);
    await page.waitForFunction((b) => Number(document.querySelector('.recist-cell[data-lesion="1"] input[data-row="base"]').value) > b + 5, before);
    // The same line cannot be T2 as well.
    await page.locator('.recist-cell[data-lesion="2"] .recist-take').first().click();
    assert.equal(await page.textContent('.status-message'), 'เส้นนี้เป็น T1 baseline อยู่แล้ว: วัดเส้นใหม่ หรือคลิกเลือกเส้นอื่นก่อนกด ⊕');
    await typeValue(page, 2, 'base', '30,04');
    assert.equal(await field(page, 2, 'base').inputValue(), '30.0');
    const t1 = Number(await field(page, 1, 'base').inputValue());
    const sum = (t1 + 30).toFixed(1);
    assert.equal(await page.textContent('.recist-sum[data-row="base"] b'), `${sum} mm`);
    await page.waitForFunction((want) => [...document.querySelectorAll('.statusbar button')].some((b) => b.textContent === want), `RECIST · Σ ${sum} mm`);

    // A second page of the workstation opening the patient sees the sheet, and follows later changes.
    const second = await context.newPage();
    await openViewer(second, baseUrl, files);
    assert.equal(await field(second, 2, 'base').inputValue(), '30.0');
    assert.equal(await field(second, 1, 'base').inputValue(), t1.toFixed(1));
    await page.bringToFront();
    await typeValue(page, 3, 'base', '12');
    await second.waitForFunction(() => document.querySelector('.recist-cell[data-lesion="3"] input[data-row="base"]')?.value === '12.0');

    // Clearing T1 takes its label off the line at once.
    await page.locator('.recist-head[data-lesion="1"]').hover();
    const clear = page.locator('.recist-head[data-lesion="1"] .recist-clear');
    await clear.click();
    assert.equal(await clear.textContent(), '?');
    await clear.click();
    assert.equal(await field(page, 1, 'base').inputValue(), '');
    await page
      .waitForFunction(() => ![...document.querySelectorAll('.cell[data-cell="0"] svg text')].some((t) => t.textContent.startsWith('T1')), null, { timeout: 2000 })
      .catch(() => {});
    assert.deepEqual((await lineTexts(page)).filter((t) => t.startsWith('T1')), [], 'no stale label');
    // The second page's copy of the line follows as well.
    await second.bringToFront();
    await second.waitForFunction(() => ![...document.querySelectorAll('.cell[data-cell="0"] svg text')].some((t) => t.textContent.startsWith('T1')));
    assert.equal(await field(second, 1, 'base').inputValue(), '');
    await page.bringToFront();

    // Deleting a linked line keeps its value, unlinked.
    await dragIn(page, box, [0.3, 0.7], [0.5, 0.7]);
    await page.waitForTimeout(300);
    await page.locator('.recist-cell[data-lesion="4"] .recist-take').first().click();
    assert.equal(await field(page, 4, 'base').getAttribute('class'), 'recist-value linked');
    const t4 = await field(page, 4, 'base').inputValue();
    await page.locator('.cell[data-cell="0"] .viewport').hover();
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelector('.recist-cell[data-lesion="4"] input[data-row="base"]').className === 'recist-value');
    assert.equal(await field(page, 4, 'base').inputValue(), t4);

    // After a reload the sheet is still there.
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
    await page.setInputFiles('input[data-testid=file-input]', files);
    await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/2', null, { timeout: 30000 });
    await page.locator('.statusbar button:has-text("RECIST")').click();
    assert.equal(await field(page, 2, 'base').inputValue(), '30.0');
    assert.equal(await field(page, 3, 'base').inputValue(), '12.0');
    assert.equal(await field(page, 1, 'base').inputValue(), '');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('clv.recist:RC0001')));
    assert.equal(stored.v, 1);
    assert.equal(stored.lesions[1].base.mm, 30);
    await second.close();
  },
});

tests.push({
  name: 'a take reads a Length line, or a Bidirectional one by its short axis for a node; a selected line comes before the latest',
  async run({ page, harnessUrl, fixtureUrl }) {
    await page.goto(harnessUrl);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate(async (url) => {
      const c = window.clv;
      const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/clin-0.dcm`) }, () => true);
      await window.clvMeasure.view(r.imageIds);
      // Completed lines are remembered only while a panel listens.
      window.clvClinical.listenToLines({ modified() {}, removed() {} });
    }, fixtureUrl);
    const box = await page.locator('#vp').boundingBox();
    const draw = async (tool, y) => {
      await page.evaluate((t) => window.clvMeasure.useTool(t), tool);
      await page.mouse.move(box.x + 40, box.y + y);
      await page.mouse.down();
      await page.mouse.move(box.x + 200, box.y + y, { steps: 8 });
      await page.mouse.up();
      await page.waitForTimeout(300);
    };
    await draw('Length', 60);
    await draw('Bidirectional', 150);
    const out = await page.evaluate(() => {
      const { chooseAnnotation, readSize } = window.clvClinical;
      const a = chooseAnnotation();
      const s = Object.values(a.data.cachedStats)[0];
      const latest = { tool: a.metadata.toolName, long: readSize(a, false).mm, short: readSize(a, true).mm, length: s.length, width: s.width, unit: s.unit };
      const length = window.clv.tools.annotation.state.getAllAnnotations().find((x) => x.metadata.toolName === 'Length');
      window.clv.tools.annotation.selection.setAnnotationSelected(length.annotationUID, true);
      const chosen = chooseAnnotation();
      return { latest, selected: chosen.metadata.toolName, lengthNode: readSize(chosen, true).mm, lengthLong: readSize(chosen, false).mm };
    });
    assert.equal(out.latest.tool, 'Bidirectional');
    assert.equal(out.latest.unit, 'mm');
    assert.equal(out.latest.long, Math.round(out.latest.length * 10) / 10);
    assert.equal(out.latest.short, Math.round(out.latest.width * 10) / 10);
    assert.ok(out.latest.short < out.latest.long);
    // A Length line has one axis: a node takes its length too.
    assert.equal(out.selected, 'Length');
    assert.equal(out.lengthNode, out.lengthLong);
  },
});

tests.push({
  name: 'the window’s summary step adds the Secondary Capture to the open study as a new series and says so',
  async run({ page, harnessUrl, fixtureUrl }) {
    await page.goto(harnessUrl);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    const out = await page.evaluate(async (url) => {
      const c = window.clv;
      const k = window.clvClinical;
      const s = c.makeViewerState(undefined, c.initialModel(c.layoutFor(1, 1)));
      const ops = k.makeViewerOps(s);
      await ops.opening.openBrowserFiles([new File([await c.fetchBytes(`${url}/clin-0.dcm`)], 'clin-0.dcm')]);
      const source = [...s.instances.values()][0];
      const vp = await c.show(source.imageIds);
      const ok = await ops.summary('ASPECTS', vp, k.aspectsSummaryRequest('R', new Set(['C', 'M2'])));
      const okText = s.status;
      const failed = await ops.summary('ASPECTS', null, k.aspectsSummaryRequest('R', new Set()));
      const failText = s.status;
      return {
        ok,
        okText,
        failed,
        failText,
        studies: s.studies.map((st) => st.series.map((x) => `${x.number} ${x.description} ${x.modality}`)),
      };
    }, fixtureUrl);
    assert.equal(out.ok, true);
    assert.equal(out.okText, 'สร้างภาพสรุป ASPECTS แล้ว: อยู่ในแถบบน (series “Calvora ASPECTS (generated)”) · Export หรือส่งเข้า PACS ได้');
    assert.deepEqual(out.studies, [['1 AXIAL CT', '9901 Calvora ASPECTS (generated) OT']]);
    assert.equal(out.failed, false);
    assert.equal(out.failText, 'สร้างภาพสรุปไม่ได้: no image');
  },
});
