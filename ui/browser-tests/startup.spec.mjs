// The page's start in the desktop program, over a small stand-in for the
// shell's bridge: the wait for the extended-desktop answer before the first
// render, the start of the windows, and a PACS study whose list order is not
// its instance order, put right once its images arrived in the background.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

/** Instance numbers of the PACS series, in the order the series list names them. */
const SHUFFLED = [3, 1, 5, 2, 4];
let studyUid = '';

export async function setup({ fixtures }) {
  studyUid = uid();
  const seriesUid = uid();
  for (const n of SHUFFLED) {
    const px = new Int16Array(64 * 64).fill(n * 200);
    fs.writeFileSync(
      path.join(fixtures, `order-${n}.dcm`),
      ctSlice({ studyUid, seriesUid, instanceNumber: n, position: [0, 0, n * 3], pixels: px, who: { name: 'ORDER^TEST', id: '31337' } }),
    );
  }
}

/** Installed before the page's scripts: the bridge the shell would inject. */
function fakeShell(config) {
  const listeners = new Map();
  const calls = [];
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const commands = {
    take_opened: () => [],
    dimse_listen: () => null,
    dimse_forget: () => null,
    extended_desktop: async () => {
      const n = calls.filter((c) => c === 'extended_desktop').length;
      // The first answer waits, when asked to, until the test lets it go.
      if (n === 1 && config.holdFirstAnswer) await new Promise((r) => (window.__fake.release = r));
      else await wait(n === 1 ? config.firstAnswerMs : 0);
      return config.extended;
    },
    start_windows: () => {
      if (config.startFails) throw config.startFails;
      return null;
    },
    pacs_studies: () => [
      { studyUid: config.studyUid, date: '20240105', time: '101500', modality: 'CT', description: 'CT ORDER', accession: '', patientName: 'ORDER^TEST', patientSex: 'M', patientAge: '' },
    ],
    pacs_series: () => ({ date: '20240105', series: [{ seriesUid: '1.2.7', sops: config.order.map((n) => `7.${n}`) }] }),
    pacs_image: async ({ sopUid }) => {
      // The first listed image comes at once, the rest slowly.
      if (sopUid !== `7.${config.order[0]}`) await wait(config.imageMs);
      const r = await fetch(`${config.fixtureUrl}/order-${sopUid.split('.')[1]}.dcm`);
      return r.arrayBuffer();
    },
  };
  window.__fake = { calls, t0: performance.now() };
  window.__CLV_IPC__ = {
    label: 'main',
    async invoke(cmd, args = {}) {
      calls.push(cmd);
      const fn = commands[cmd];
      if (!fn) throw `Command ${cmd} not found`;
      return fn(args);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    async emit() {},
    async emitTo() {},
    Channel: class {
      onmessage = null;
    },
  };
  // How many cells the first render shows.
  new MutationObserver((_, obs) => {
    const n = document.querySelectorAll('.cell').length;
    if (!n) return;
    window.__fake.firstCells = { n };
    obs.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

async function open(page, baseUrl, fixtureUrl, extra = {}) {
  await page.addInitScript(fakeShell, { fixtureUrl, studyUid, order: SHUFFLED, extended: false, firstAnswerMs: 0, holdFirstAnswer: false, imageMs: 0, ...extra });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
}

/** The grey level at the middle of cell 0's canvas. */
const middleGrey = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('.cell[data-cell="0"] canvas');
    const ctx = c.getContext('2d') ?? null;
    const p = document.createElement('canvas');
    p.width = c.width;
    p.height = c.height;
    p.getContext('2d').drawImage(c, 0, 0);
    return p.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data[0] + (ctx ? 0 : 0);
  });

const waitIm = (page, text) =>
  page
    .waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, text, { timeout: 20000 })
    .catch(async (e) => {
      const seen = await page.evaluate(() => [document.querySelector('.cell[data-cell="0"] .im')?.textContent, document.querySelector('.status-message')?.textContent]);
      throw new Error(`${e.message}: waiting for ${text}, seen ${seen}`);
    });

export const tests = [
  {
    name: 'the first render waits at most 1 s for the desktop answer; a later answer and focus re-asks follow; start_windows failure is told',
    async run({ page, context, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { extended: true, holdFirstAnswer: true, startFails: 'ไม่มีจอที่สอง' });
      // Rendered without the answer, as on a desktop that is not extended: 1×2.
      assert.equal((await page.evaluate(() => window.__fake.firstCells)).n, 2);
      await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'เปิดหน้าต่างที่ 2 ไม่ได้: ไม่มีจอที่สอง');
      // The late answer still sets the layout while nothing is placed.
      await page.evaluate(() => window.__fake.release());
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 4, null, { timeout: 12000 });
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c === 'extended_desktop').length === 2);
      assert.equal((await page.evaluate(() => window.__fake.calls)).filter((c) => c === 'start_windows').length, 1);
      // A quick answer is waited for: the first render already has the extended layout.
      const quick = await context.newPage();
      try {
        await open(quick, baseUrl, fixtureUrl, { extended: true, firstAnswerMs: 50 });
        assert.equal((await quick.evaluate(() => window.__fake.firstCells)).n, 4);
      } finally {
        await quick.close();
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a PACS series listed out of instance order is shown in instance order once its images arrive, on the image shown; the background progress shows and goes',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { imageMs: 3000 });
      await page.fill('input[aria-label=HN]', '31337');
      await page.press('input[aria-label=HN]', 'Enter');
      await page.locator('.study-bar .sb-row').first().click();
      // First in the list, the image of instance 3 is shown first, its number told beside the position.
      await waitIm(page, 'Im 1/5 (No. 3)');
      const shownFirst = await middleGrey(page);
      const progress = page.locator('.statusbar [role=progressbar][aria-label="กำลังโหลดจาก PACS"]');
      await progress.waitFor({ timeout: 10000 });
      assert.equal(await progress.getAttribute('aria-valuemax'), '5');
      // Once all five arrived: the image of instance 3 that was first in the list is now third, still shown.
      await waitIm(page, 'Im 3/5');
      await page.waitForFunction(() => !document.querySelector('.statusbar [role=progressbar]'));
      assert.equal(await middleGrey(page), shownFirst);
      const greys = [];
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 2; i++) {
        await page.keyboard.press('ArrowUp');
        await page.waitForTimeout(50);
      }
      await waitIm(page, 'Im 1/5');
      for (let i = 1; i <= 5; i++) {
        if (i > 1) {
          await page.keyboard.press('ArrowDown');
          await waitIm(page, `Im ${i}/5`);
        }
        await page.waitForTimeout(100);
        greys.push(await middleGrey(page));
      }
      for (let i = 1; i < 5; i++) assert.ok(greys[i] > greys[i - 1], `greys in instance order: ${greys}`);
      assert.deepEqual(errors, []);
    },
  },
];
