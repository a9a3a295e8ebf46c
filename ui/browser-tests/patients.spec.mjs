// One patient on the screen at a time, in the real page: measurements of a
// patient who is not shown are out of reach of Clear all and come back with
// the patient; switching, replacing or closing a patient leaves nothing of
// the previous one on the screen (MPR, report viewer, panels).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { textPdf } from '../test/fixtures/pdf.mjs';

/** A CT series of `n` slices 2 mm apart; answers the files and their SOP UIDs. */
function ctSeries(n, who) {
  const study = uid();
  const series = uid();
  const sops = Array.from({ length: n }, () => uid());
  const files = sops.map((sop, i) => ({
    name: `${who.id}-IM${i + 1}`,
    mimeType: 'application/dicom',
    buffer: ctSlice({ studyUid: study, seriesUid: series, sopInstance: sop, instanceNumber: i + 1, position: [0, 0, i * 2], seriesDescription: `BODY ${who.id}`, who }),
  }));
  return { files, sops, study };
}

/** Patient A's study with six slices (enough for MPR) and a PDF report made by pdf2dcm from its first slice. */
function patientA(fixtures) {
  const a = ctSeries(6, { name: 'ALPHA^ANN', id: '1111', birth: '19600101' });
  const dir = fs.mkdtempSync(path.join(fixtures, 'a-'));
  const first = path.join(dir, 'first.dcm');
  fs.writeFileSync(first, a.files[0].buffer);
  fs.writeFileSync(path.join(dir, 'report.pdf'), textPdf('Alpha report'));
  execFileSync('pdf2dcm', ['-q', '+t', 'Alpha report', '+st', first, path.join(dir, 'report.pdf'), path.join(dir, 'report.dcm')]);
  a.files.push({ name: 'report.dcm', mimeType: 'application/dicom', buffer: fs.readFileSync(path.join(dir, 'report.dcm')) });
  return a;
}

const patientB = () => ctSeries(3, { name: 'BRAVO^BEN', id: '2222', birth: '19700202' });

async function start(page, baseUrl) {
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
}

const openFiles = (page, files) => page.setInputFiles('input[data-testid=file-input]', files);

const waitIm = (page, text) =>
  page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, text, { timeout: 30000 });

/** One stored Length of 40 pixels on an image, in the record format the page keeps. */
const storeLength = (page, sop) =>
  page.evaluate((sop) => {
    const annotations = [{ id: `stored-${sop}`, toolName: 'Length', points: [[10, 20], [50, 20]] }];
    localStorage.setItem(`clv.measure:${sop}`, JSON.stringify({ v: 1, frames: { 1: { annotations } } }));
  }, sop);

const stored = (page, sop) => page.evaluate((sop) => localStorage.getItem(`clv.measure:${sop}`), sop);

/** The Length texts drawn in the first cell. */
const lengthTexts = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].map((t) => t.textContent).filter((t) => / mm$/.test(t)));

async function choosePatient(page, name) {
  const chooser = page.locator('select[aria-label="เลือกคนไข้"]');
  const labels = await chooser.locator('option').allTextContents();
  await chooser.selectOption({ index: labels.findIndex((l) => l.startsWith(name)) });
  await page.waitForFunction((n) => document.querySelector('.sb-name')?.textContent === n, name);
}

async function clearAll(page) {
  await page.locator('button[title^="ลบเส้นที่วัดทั้งหมด"]').click();
}

/** MPR of the active series, the report of A's study, and the tags panel or not. */
async function showEverythingOfA(page, { tags }) {
  if (tags) {
    await page.locator('.statusbar button:has-text("DICOM tags")').click();
    await page.waitForSelector('.tags-panel');
  }
  await page.locator('button[title^="MPR: ดู axial"]').click();
  await page.waitForSelector('.mpr-view');
  if (!tags) {
    await page.locator('.sb-report').click();
    await page.waitForSelector('.report-panel');
  }
}

/** Nothing of patient A on the stage: no MPR, no report, no side panel, no A in any corner. */
async function nothingOfA(page) {
  await page.waitForFunction(() => /BRAVO BEN/.test(document.querySelector('.cell[data-cell="0"] .corner.tl')?.textContent ?? ''), null, { timeout: 30000 });
  const stage = await page.evaluate(() => ({
    mpr: document.querySelectorAll('.mpr-view').length,
    panels: [...document.querySelectorAll('.side-panel')].map((e) => e.getAttribute('aria-label')),
    text: document.querySelector('.stage').innerText,
  }));
  assert.deepEqual({ mpr: stage.mpr, panels: stage.panels }, { mpr: 0, panels: [] });
  assert.ok(!/ALPHA|1111|Alpha report/.test(stage.text), stage.text);
}

/** Opens files of another patient and answers the patient question with `choice`. */
async function openAnswering(page, files, choice) {
  await openFiles(page, files);
  const dialog = page.locator('.modal.prompt');
  await dialog.waitFor({ timeout: 30000 });
  await dialog.locator(`button:has-text("${choice}")`).click();
}

/** The red tags of the cells and the status bar's warnings. */
const warnings = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.cell .tag.warn, .statusbar .warn')].map((e) => e.textContent));

export const tests = [
  {
    name: 'Clear all deletes the shown patient’s measurements only; the other patient’s stay stored and come back with that patient',
    async run({ page, baseUrl, errors }) {
      await start(page, baseUrl);
      const a = ctSeries(3, { name: 'ALPHA^ANN', id: '1111' });
      const b = patientB();
      await storeLength(page, a.sops[0]);
      await storeLength(page, b.sops[0]);
      await openFiles(page, [...a.files, ...b.files]);
      await waitIm(page, 'Im 1/3');
      await page.waitForFunction(() => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].some((t) => / mm$/.test(t.textContent)));

      await clearAll(page);
      const dialog = page.locator('.modal.prompt');
      await dialog.waitFor();
      assert.match(await dialog.locator('.prompt-text').textContent(), /^ลบเส้นที่วัดทั้งหมด 1 รายการ /);
      await dialog.locator('button:has-text("Clear all")').click();
      await page.waitForFunction((sop) => localStorage.getItem(`clv.measure:${sop}`) === null, a.sops[0]);
      assert.notEqual(await stored(page, b.sops[0]), null, 'the other patient’s record stays');

      // B's line comes back from storage with B, and leaves the screen with B.
      await choosePatient(page, 'BRAVO BEN');
      await waitIm(page, 'Im 1/3');
      await page.waitForFunction(() => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].some((t) => / mm$/.test(t.textContent)));
      assert.equal((await lengthTexts(page)).length, 1);
      await choosePatient(page, 'ALPHA ANN');
      await clearAll(page);
      await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'ไม่มีเส้นที่วัดให้ลบ');
      assert.notEqual(await stored(page, b.sops[0]), null);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'nothing of the previous patient stays on the screen after "ปิดคนเดิม", a switch of patient or closing the last study',
    async run({ page, baseUrl, fixtures, errors }) {
      const ways = [
        {
          name: 'ปิดคนเดิม',
          tags: false,
          async run() {
            await openFiles(page, patientB().files);
            const dialog = page.locator('.modal.prompt');
            await dialog.waitFor();
            await dialog.locator('button:has-text("ปิดคนเดิม")').click();
          },
        },
        { name: 'switch', tags: true, both: true, run: () => choosePatient(page, 'BRAVO BEN') },
        {
          name: 'close the last study',
          tags: false,
          both: true,
          async run() {
            await page.locator('button[title^="ปิดเฉพาะการตรวจนี้"]').first().click();
          },
        },
      ];
      for (const way of ways) {
        await start(page, baseUrl);
        const a = patientA(fixtures);
        await openFiles(page, way.both ? [...a.files, ...patientB().files] : a.files);
        await waitIm(page, 'Im 1/6');
        await showEverythingOfA(page, way);
        await way.run();
        try {
          await nothingOfA(page);
        } catch (e) {
          e.message = `${way.name}: ${e.message}`;
          throw e;
        }
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a patient opened with "เปิดเทียบกัน" leaves the group once her study is closed: the red tags go and opening her again asks again; the chooser names every patient of a group',
    async run({ page, baseUrl, errors }) {
      await start(page, baseUrl);
      const a = ctSeries(3, { name: 'ALPHA^ANN', id: '1111' });
      const c = ctSeries(3, { name: 'CHARLIE^CHAN', id: '3333' });
      const b = patientB();
      await openFiles(page, [...a.files, ...c.files]);
      await page.waitForFunction(() => /มีคนไข้อีก 1 คน/.test(document.querySelector('.status-message')?.textContent ?? ''), null, { timeout: 30000 });
      assert.equal(await page.locator('.sb-name').textContent(), 'ALPHA ANN');
      await openAnswering(page, b.files, 'เปิดเทียบกัน');
      await page.waitForFunction(() => document.querySelectorAll('.cell .tag.warn').length > 0, null, { timeout: 30000 });
      assert.ok((await warnings(page)).includes('⚠ เปิดภาพของคนไข้ 2 คนอยู่ในหน้าต่างนี้'));

      // Her study closed, she is no longer one with Ann: no tag, no warning, and her files ask again.
      await page.locator('.sb-block', { has: page.locator('.sb-item-label', { hasText: 'BODY 2222' }) }).locator('.sb-close').click();
      await page.waitForFunction(() => document.querySelectorAll('.sb-series .sb-block').length === 1);
      assert.deepEqual(await warnings(page), []);
      await openFiles(page, b.files);
      await page.waitForFunction(() => !!document.querySelector('.modal.prompt') || /BODY 2222/.test(document.querySelector('.sb-series')?.textContent ?? ''), null, { timeout: 30000 });
      assert.equal(await page.locator('.modal.prompt').count(), 1, 'opening Ben again asks again');
      await page.locator('.modal.prompt button:has-text("เปิดเทียบกัน")').click();
      await page.waitForFunction(() => document.querySelectorAll('.sb-series .sb-block').length === 2);

      // Shown apart from Charlie, the group is one entry found by either name.
      await choosePatient(page, 'CHARLIE CHAN');
      const entries = await page.locator('select[aria-label="เลือกคนไข้"] option').allTextContents();
      assert.ok(entries.includes('ALPHA ANN · HN 1111 / BRAVO BEN · HN 2222 · 2 การตรวจ'), entries.join(' | '));
      assert.deepEqual(errors, []);
    },
  },
];
