// The viewer page as it runs in the desktop program, with a small stand-in for
// the shell's bridge: commands answered from fixture files served on loopback,
// events sent into the page by the test.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { settledBarFaults } from './barGeometry.mjs';

let names = [];
let ctSops = [];
let ctStudy = '';
let priorStudy = '';
let priorNames = [];
let second = [];
/** One series of 8 slices, listed out of slice order: instance numbers 5 6 1 2 3 7 4 8. */
let grow = [];
/** A folder of many slices of one series, and one of another patient. */
let many = [];
let stranger = [];

export async function setup({ fixtures }) {
  const study = uid();
  const series = uid();
  ctStudy = study;
  names = [];
  ctSops = [];
  for (let i = 0; i < 6; i++) {
    const name = `CT${i + 1}.dcm`;
    const sopInstance = uid();
    fs.writeFileSync(
      path.join(fixtures, name),
      ctSlice({ studyUid: study, seriesUid: series, sopInstance, instanceNumber: i + 1, position: [0, 0, i * 3], who: { name: 'DESK^TOP', id: '4242' } }),
    );
    names.push(name);
    ctSops.push(sopInstance);
  }
  // Another study of the same patient, opened from a file.
  fs.writeFileSync(
    path.join(fixtures, 'MR-1.dcm'),
    ctSlice({ studyUid: uid(), seriesUid: uid(), modality: 'MR', studyDate: '20240301', who: { name: 'DESK^TOP', id: '4242' } }),
  );
  priorStudy = uid();
  const priorSeries = uid();
  priorNames = [];
  for (let i = 0; i < 4; i++) {
    const name = `PR-${i + 1}.dcm`;
    fs.writeFileSync(
      path.join(fixtures, name),
      ctSlice({ studyUid: priorStudy, seriesUid: priorSeries, instanceNumber: i + 1, position: [0, 0, i * 3], studyDate: '20230105', who: { name: 'DESK^TOP', id: '4242' } }),
    );
    priorNames.push(name);
  }
  const s2 = uid();
  const r2 = uid();
  second = [];
  for (let i = 0; i < 3; i++) {
    const name = `P2-${i + 1}.dcm`;
    fs.writeFileSync(
      path.join(fixtures, name),
      ctSlice({ studyUid: s2, seriesUid: r2, instanceNumber: i + 1, position: [0, 0, i * 3], who: { name: 'OTHER^PERSON', id: '777' } }),
    );
    second.push(name);
  }
  const s3 = uid();
  const r3 = uid();
  grow = [5, 6, 1, 2, 3, 7, 4, 8].map((n) => {
    const name = `G${n}.dcm`;
    fs.writeFileSync(
      path.join(fixtures, name),
      ctSlice({ studyUid: s3, seriesUid: r3, instanceNumber: n, position: [0, 0, n * 3], who: { name: 'GROW^ING', id: '5150' } }),
    );
    return name;
  });
  const slices = (prefix, count, who) => {
    const st = uid();
    const se = uid();
    return Array.from({ length: count }, (_, i) => {
      const name = `${prefix}${i + 1}.dcm`;
      fs.writeFileSync(path.join(fixtures, name), ctSlice({ studyUid: st, seriesUid: se, instanceNumber: i + 1, position: [0, 0, i * 3], who }));
      return name;
    });
  };
  many = slices('MANY-', 240, { name: 'MANY^SLICES', id: '6060' });
  stranger = slices('STR-', 30, { name: 'STRANGER^ONE', id: '7070' });
}

/** Installed before the page's scripts: the bridge the shell would inject. */
function fakeShell(config) {
  const listeners = new Map();
  const calls = [];
  const counts = [];
  // Reads of gated files wait until the test lets their gate go.
  const gates = new Map();
  const gate = (key) => {
    if (!gates.has(key)) {
      let open;
      const shut = new Promise((r) => (open = r));
      gates.set(key, { shut, open });
    }
    return gates.get(key);
  };
  // Reads of held files wait until cell 0 shows an image; what it showed then is kept.
  const imageOnScreen = () =>
    new Promise((resolve) => {
      const check = () => {
        const t = document.querySelector('.cell[data-cell="0"] .im')?.textContent;
        if (!t) return requestAnimationFrame(check);
        window.__fake.atRelease ??= t;
        resolve();
      };
      check();
    });
  const bytes = async (name) => {
    const r = await fetch(`${config.fixtureUrl}/${name}`);
    if (!r.ok) throw 'ไม่พบไฟล์';
    return r.arrayBuffer();
  };
  const commands = {
    take_opened: () => config.opened.splice(0),
    dimse_listen: (args) => {
      config.listens.push(args);
      return null;
    },
    extended_desktop: () => !!config.extended,
    start_windows: () => null,
    new_window: () => null,
    second_window: () => {
      throw 'ไม่มีหน้าต่างหลัก';
    },
    dimse_forget: () => null,
    find_dicom_files: ({ paths }) => config.scans?.[paths[0]] ?? ({
      files: paths.flatMap((p) => (p === '/grow' ? config.grow.map((n) => `/grow/${n}`) : p === '/cd' ? config.names.map((n) => `/cd/${n}`) : p === '/p2' ? config.second.map((n) => `/p2/${n}`) : p === '/z.zip' ? config.names.slice(0, 3).map((n, i) => `/z.zip::zip::${i}::zip::${n}`) : [p])),
      archives: [],
      truncated: false,
    }),
    'plugin:fs|read_file': async ({ path }) => {
      const name = path.split('/').pop();
      if (config.hold?.includes(name)) await imageOnScreen();
      if (config.gated?.[name]) await gate(config.gated[name]).shut;
      // Late files come after the loader's first progress report is due.
      if (config.late?.includes(name)) await new Promise((r) => setTimeout(r, 150));
      return bytes(name);
    },
    zip_entry: ({ index, password }) => {
      if (password === null || password === undefined) throw 'ZIP_PASSWORD';
      if (password !== config.zipPassword) throw 'ZIP_WRONG_PASSWORD';
      return bytes(config.names[index]);
    },
    pacs_studies: ({ hn }) => {
      if (!/^\d{1,9}$/.test(hn)) throw 'HN ต้องเป็นตัวเลข 1-9 หลัก';
      return hn === '4242'
        ? [
            { studyUid: config.ctStudy, date: '20240105', time: '101500', modality: 'CT', description: 'CT BRAIN', accession: '', patientName: 'DESK^TOP', patientSex: 'M', patientAge: '' },
            { studyUid: config.priorStudy, date: '20230105', time: '101500', modality: 'CT', description: 'CT BRAIN', accession: '', patientName: 'DESK^TOP', patientSex: 'M', patientAge: '' },
          ]
        : [];
    },
    pacs_series: ({ studyUid }) =>
      studyUid === config.priorStudy
        ? { date: '20230105', series: [{ seriesUid: '1.2.9.5', sops: ['8.1', '8.2', '8.3', '8.4'] }] }
        : { date: '20240105', series: [{ seriesUid: '1.2.9.3', sops: ['9.1', '9.2', '9.3', '9.4'] }] },
    pacs_image: async ({ sopUid }) => {
      if (config.slowPacs) await new Promise((r) => setTimeout(r, config.slowPacs));
      if (sopUid === config.failingSop) throw 'PACS ไม่ตอบ';
      const [list, n] = sopUid.split('.');
      return bytes((list === '8' ? config.priorNames : config.names)[Number(n) - 1]);
    },
    dimse_take_received: () => config.received.splice(0),
    ...(config.usage
      ? {
          improve_status: () => ({ answered: true, on: true, chosen: true, day: '2026-11-25', sent: null, deletable: false, deleting: false, ask: false, version: '1.0.0', platform: 'linux-x64' }),
          improve_count: ({ key }) => {
            counts.push(key);
            return null;
          },
        }
      : {}),
    dimse_received: ({ sopUid }) => {
      const n = config.receivable[sopUid];
      if (!n) throw 'ไม่มีภาพนี้ในตัวรับภาพแล้ว';
      return bytes(n);
    },
  };
  window.__fake = {
    calls,
    counts,
    letGo: (key) => gate(key).open(),
    listens: config.listens,
    fire(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
  };
  // The windows of one browser context share the event system through a broadcast channel.
  const bus = new BroadcastChannel('fake-shell-events');
  bus.onmessage = (e) => {
    for (const h of listeners.get(e.data.event) ?? []) h(e.data.payload);
  };
  window.__CLV_IPC__ = {
    label: config.label ?? 'main',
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
    async emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(structuredClone(payload));
      bus.postMessage({ event, payload });
    },
    async emitTo(label, event, payload) {
      if (label === 'main') for (const h of listeners.get(event) ?? []) h(structuredClone(payload));
    },
    Channel: class {
      onmessage = null;
    },
  };
}

async function open(page, baseUrl, fixtureUrl, extra = {}) {
  await page.addInitScript(fakeShell, {
    fixtureUrl,
    names,
    second,
    grow,
    ctStudy,
    priorStudy,
    priorNames,
    opened: [],
    received: [],
    receivable: {},
    listens: [],
    zipPassword: ' pw ',
    failingSop: '9.4',
    ...extra,
  });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
}

const firstLitRow = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('.cell[data-cell="0"] canvas');
    const p = document.createElement('canvas');
    p.width = c.width;
    p.height = c.height;
    const ctx = p.getContext('2d');
    ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, p.width, p.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 0) return Math.floor(i / 4 / p.width) / (window.devicePixelRatio || 1);
    return -1;
  });

const waitIm = (page, text) =>
  page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, text, { timeout: 20000 });

/**
 * Cell 0's picture on screen against what its canvas holds: the screenshot's
 * grey over the canvas's grey, per sampled pixel, at pixels bright enough for
 * a dimming to show and clear of the texts, bars and cards drawn over it.
 */
async function shownOverDrawn(page) {
  const clip = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
  const png = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(
    async ({ data, clip }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const grab = (source, w, h) => {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const ctx = c.getContext('2d');
        ctx.drawImage(source, 0, 0);
        return ctx.getImageData(0, 0, w, h).data;
      };
      const shot = grab(img, img.width, img.height);
      const canvas = document.querySelector('.cell[data-cell="0"] .viewport canvas');
      const drawn = grab(canvas, canvas.width, canvas.height);
      const cr = canvas.getBoundingClientRect();
      const covers = [...document.querySelectorAll('.cell[data-cell="0"] :is(.corner, .marker, .slice-bar, .cell-bar), .busy > *')].map((e) => e.getBoundingClientRect());
      const ratios = [];
      for (let y = 2; y < img.height - 2; y += 3) {
        for (let x = 2; x < img.width - 2; x += 3) {
          const px = clip.x + x * (clip.width / img.width);
          const py = clip.y + y * (clip.height / img.height);
          if (covers.some((r) => px >= r.left - 4 && px <= r.right + 4 && py >= r.top - 4 && py <= r.bottom + 4)) continue;
          const cx = Math.floor((px - cr.left) * (canvas.width / cr.width));
          const cy = Math.floor((py - cr.top) * (canvas.height / cr.height));
          if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
          const g = drawn[(cy * canvas.width + cx) * 4];
          if (g < 40) continue;
          ratios.push(shot[(y * img.width + x) * 4] / g);
        }
      }
      ratios.sort((a, b) => a - b);
      return { samples: ratios.length, median: ratios[ratios.length >> 1], low: ratios[Math.floor(ratios.length * 0.05)] };
    },
    { data: png, clip },
  );
}

/** Hands paths to the window as the operating system would. */
const handOver = (page, paths) =>
  page.evaluate((p) => {
    const ipc = window.__CLV_IPC__;
    const orig = ipc.invoke.bind(ipc);
    let given = false;
    ipc.invoke = async (cmd, args) => (cmd === 'take_opened' && !given ? ((given = true), p) : orig(cmd, args));
    window.__fake.fire('clv-opened', null);
  }, paths);

/** A window message as the partner window of the set would send it. */
const fromPartner = (page, message) =>
  page.evaluate((m) => window.__fake.fire('clv-link', { from: 'partner-page', pair: 0, message: m }), message);

const searchHn = async (page, hn) => {
  await page.fill('input[aria-label=HN]', hn);
  await page.press('input[aria-label=HN]', 'Enter');
};

export const tests = [
  {
    name: 'window shortcuts and the application menu open windows; a failed second window is told; set 2 shows its label',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { label: 'p2' });
      assert.equal(await page.textContent('.status-left > span:not(.status-message)'), 'คนไข้อีกคน · 3');
      await page.keyboard.press('Control+n');
      await page.waitForFunction(() => window.__fake.calls.includes('new_window'));
      await page.keyboard.press('Control+Shift+N');
      await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'เปิดหน้าต่างที่ 2 ไม่ได้: ไม่มีหน้าต่างหลัก');
      await page.evaluate(() => window.__fake.fire('clv-menu', 'new-window'));
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c === 'new_window').length === 2);
      assert.equal(await page.getAttribute('.statusbar button:has-text("New Window")', 'title'), 'เปิดหน้าต่างใหม่สำหรับคนไข้อีกคน (Ctrl+N) · หน้าต่างนี้ยังเปิดคนไข้ที่อ่านค้างไว้เหมือนเดิม');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'after "ปิดคนเดิม" a second window replays only the patient now shown',
    async run({ page, context, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      await handOver(page, ['/p2']);
      await page.locator('.modal.prompt button:has-text("ปิดคนเดิม")').click();
      await waitIm(page, 'Im 1/3');
      const other = await context.newPage();
      try {
        await open(other, baseUrl, fixtureUrl, { label: 'second' });
        await waitIm(other, 'Im 1/3');
        await other.waitForTimeout(500);
        assert.match(await other.textContent('.cell[data-cell="0"] .corner.tl'), /OTHER PERSON/);
        assert.equal(await other.evaluate(() => document.documentElement.dataset.clvStudies), '1');
        assert.equal(await other.locator('.modal.prompt').count(), 0);
        assert.equal((await other.evaluate(() => window.__fake.calls)).filter((c) => c === 'find_dicom_files').length, 1);
      } finally {
        await other.close();
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a PACS opening closed while it runs is cancelled with its message and shows nothing',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { slowPacs: 400 });
      await searchHn(page, '4242');
      await page.locator('.study-bar .sb-row').first().click();
      await page.waitForFunction(() => document.querySelector('.sb-row.opening .sb-state')?.textContent === 'กำลังเปิด…');
      await fromPartner(page, { type: 'close-study', study: ctStudy });
      await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'ยกเลิกการเปิดการตรวจนี้แล้ว');
      await page.waitForTimeout(1500);
      assert.equal(await page.locator('.cell .im').count(), 0);
      assert.equal(await page.locator('.sb-row.opening').count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'Close All clears a PACS list shown alone; the receiver follows its preferences; an extended desktop starts with 2×2',
    async run({ page, context, baseUrl, harnessUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { extended: true });
      await page.waitForFunction(() => document.querySelectorAll('.cell').length === 4);
      await searchHn(page, '1');
      await page.waitForFunction(() => document.querySelector('.study-bar .sb-id')?.textContent === 'HN 000000001');
      assert.equal(await page.textContent('.study-bar .sb-note'), 'ไม่พบการตรวจของ HN นี้');
      assert.equal(await page.getAttribute('button:has-text("Close All")', 'title'), 'ปิดรายการตรวจ');
      await page.click('button:has-text("Close All")');
      await page.waitForFunction(() => !document.querySelector('.study-bar'));
      const prefsPage = await context.newPage();
      try {
        await prefsPage.goto(harnessUrl);
        await prefsPage.waitForFunction(() => document.documentElement.dataset.ready === '1');
        await prefsPage.evaluate(() => {
          const p = window.clv.getPrefs().pacs;
          window.clv.setPrefs({ pacs: { ...p, receive: true, ownPort: 11113, ownAet: 'READER1' } });
        });
        await page.waitForFunction(() => window.__fake.listens.length === 2);
        assert.deepEqual(await page.evaluate(() => window.__fake.listens), [
          { ownAet: 'CALVORA', port: 11112, on: false },
          { ownAet: 'READER1', port: 11113, on: true },
        ]);
        await prefsPage.evaluate(() => localStorage.removeItem('clv.prefs'));
      } finally {
        await prefsPage.close();
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'files handed over by the system open through the folder scan and the file plugin',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      const calls = await page.evaluate(() => window.__fake.calls);
      assert.ok(calls.includes('take_opened') && calls.includes('find_dicom_files') && calls.includes('plugin:fs|read_file'));
      assert.ok(calls.includes('dimse_listen'));
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'files handed over at start are scanned and their first files read while the viewer loads, before it mounts',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      const calls = await page.evaluate(() => window.__fake.calls);
      // The viewer asks for the receiver and its window set as it mounts.
      const mounted = Math.min(calls.indexOf('dimse_listen'), calls.indexOf('start_windows'));
      assert.ok(mounted > 0, calls.join(' '));
      const reads = calls.slice(0, mounted).filter((c) => c === 'plugin:fs|read_file').length;
      assert.deepEqual(
        { scanned: calls.indexOf('find_dicom_files') < mounted, reads },
        { scanned: true, reads: 4 },
        calls.join(' '),
      );
      // Nothing is scanned or read twice.
      assert.equal(calls.filter((c) => c === 'find_dicom_files').length, 1);
      assert.equal(calls.filter((c) => c === 'plugin:fs|read_file').length, 6);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'an empty folder says so; a folder without DICOM files counts its files as not images',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      const nothing = { files: [], archives: [], truncated: false };
      await open(page, baseUrl, fixtureUrl, { scans: { '/empty': { ...nothing, otherFiles: 0 }, '/docs': { ...nothing, otherFiles: 2 }, '/gone': nothing } });
      const status = (t) => page.waitForFunction((text) => document.querySelector('.status-message')?.textContent === text, t);
      await handOver(page, ['/empty']);
      await status('โฟลเดอร์ว่าง ไม่มีไฟล์ให้เปิด: ลองเลือกโฟลเดอร์อื่น');
      await handOver(page, ['/docs']);
      await status('ไม่พบภาพ DICOM ใหม่ · ข้าม 2 ไฟล์ที่ไม่ใช่ภาพ');
      // A scan that could not look at everything claims nothing.
      await handOver(page, ['/gone']);
      await status('ไม่พบภาพ DICOM ใหม่');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a folder handed to an empty window shows its first image before its last files are read; they join in slice order on the image shown',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      // The last four listed files are read only once cell 0 shows an image.
      await open(page, baseUrl, fixtureUrl, { opened: ['/grow'], hold: grow.slice(4) });
      await page.waitForFunction(() => /^Im \d+\/8\b/.test(document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? ''), null, { timeout: 20000 });
      const first = await page.evaluate(() => window.__fake.atRelease);
      const m = /^Im (\d+)\/(\d+)(?: \(No\. (\d+)\))?$/.exec(first);
      assert.ok(m && Number(m[2]) <= 4, `shown before the held files: ${first}`);
      const slice = m[3] ?? m[1];
      // The stack grew around the image on screen: the same slice, never another one.
      await waitIm(page, `Im ${slice}/8`);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.clvImagesShown), '1');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.clvStudies), '1');
      // Every slice sits at its place in instance-number order (no "No." differs from its place).
      const bar = await page.locator('.cell[data-cell="0"] .slice-bar').boundingBox();
      await page.mouse.click(bar.x + bar.width / 2, bar.y + 1);
      await waitIm(page, 'Im 1/8');
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let k = 2; k <= 8; k++) {
        await page.mouse.wheel(0, 100);
        await waitIm(page, `Im ${k}/8`);
      }
      assert.equal(await page.textContent('.status-message'), '');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a many-file folder shows its first image undimmed while the rest is read, the reading bar staying; a window already showing a patient stays dimmed while another is read',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      const gated = Object.fromEntries([...many.slice(12).map((n) => [n, 'many']), ...stranger.slice(4).map((n) => [n, 'stranger'])]);
      const scans = {
        '/many': { files: many.map((n) => `/many/${n}`), archives: [], truncated: false },
        '/stranger': { files: stranger.map((n) => `/stranger/${n}`), archives: [], truncated: false },
      };
      const late = [many[11], stranger[3]];
      await open(page, baseUrl, fixtureUrl, { opened: ['/many'], scans, gated, late });
      const bar = page.locator('.stage [role=progressbar][aria-label="กำลังอ่านไฟล์"]');
      // The first files are shown; the other 228 wait to be read.
      await page.waitForFunction(() => /^Im \d+\/12\b/.test(document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? ''), null, { timeout: 20000 });
      await page.waitForFunction(() => document.documentElement.dataset.clvImagesShown === '1');
      await bar.waitFor({ timeout: 20000 });
      await page.waitForTimeout(300);
      assert.ok(await bar.isVisible(), 'the reading bar stays while files are still read');
      assert.equal(await bar.getAttribute('aria-valuemax'), '240');
      assert.ok(Number(await bar.getAttribute('aria-valuenow')) < 240);
      const early = await shownOverDrawn(page);
      assert.ok(early.samples > 500, `enough of the picture sampled: ${JSON.stringify(early)}`);
      assert.ok(early.low > 0.97 && early.median > 0.99, `shown as drawn, not dimmed: ${JSON.stringify(early)}`);
      // The picture takes the mouse while the rest is read.
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      const before = await page.textContent('.cell[data-cell="0"] .im');
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent !== t, before, { timeout: 5000 });
      await page.evaluate(() => window.__fake.letGo('many'));
      await page.waitForFunction(() => /^Im \d+\/240$/.test(document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? ''), null, { timeout: 60000 });
      await bar.waitFor({ state: 'detached', timeout: 60000 });
      // Another patient read into a window that shows one: its images stay dimmed under the bar.
      await handOver(page, ['/stranger']);
      await bar.waitFor({ timeout: 20000 });
      assert.equal(await bar.getAttribute('aria-valuemax'), '30');
      await page.waitForTimeout(300);
      const dimmed = await shownOverDrawn(page);
      assert.ok(dimmed.samples > 500 && dimmed.median < 0.8, `dimmed while another patient is read: ${JSON.stringify(dimmed)}`);
      await page.evaluate(() => window.__fake.letGo('stranger'));
      await page.locator('.modal.prompt').waitFor({ timeout: 30000 });
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a folder of another patient handed to a window showing a patient asks first and shows nothing of it before the answer',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      await handOver(page, ['/grow']);
      await page.locator('.modal.prompt').waitFor();
      const outside = await page.evaluate(() => {
        const body = document.body.cloneNode(true);
        body.querySelectorAll('.modal').forEach((n) => n.remove());
        return body.textContent;
      });
      assert.doesNotMatch(outside, /GROW|5150/);
      assert.equal(await page.textContent('.cell[data-cell="0"] .im'), 'Im 1/6');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.clvStudies), '1');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.clvImagesShown), '1');
      await page.locator('.modal.prompt button:has-text("ปิดคนเดิม")').click();
      await waitIm(page, 'Im 1/8');
      assert.match(await page.textContent('.cell[data-cell="0"] .corner.tl'), /GROW ING/);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'an archive password is asked in a password field and used exactly as typed',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/z.zip'] });
      const field = page.locator('.modal.prompt input');
      await field.waitFor();
      assert.equal(await field.getAttribute('type'), 'password');
      assert.equal(await page.textContent('.modal.prompt .prompt-text'), 'รหัสผ่านของไฟล์ z.zip');
      // Trimmed, the password would be wrong: the prompt comes back with the wrong-password prefix.
      await field.fill('pw');
      await field.press('Enter');
      await page.waitForFunction(() => document.querySelector('.modal.prompt .prompt-text')?.textContent === 'รหัสผ่านไม่ถูกต้อง · รหัสผ่านของไฟล์ z.zip');
      await page.locator('.modal.prompt input').fill(' pw ');
      await page.locator('.modal.prompt input').press('Enter');
      await waitIm(page, 'Im 1/3');
      assert.equal(await page.locator('.modal.prompt').count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'received images that can no longer be fetched are reported with their count',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, {
        received: ['1.2.3.1', '1.2.3.2', '1.2.3.9'],
        receivable: { '1.2.3.1': 'CT1.dcm', '1.2.3.2': 'CT2.dcm' },
      });
      await page.evaluate(() => window.__fake.fire('clv-received', 3));
      await page.waitForFunction(() => /ได้รับภาพ DICOM/.test(document.querySelector('.status-message')?.textContent ?? ''));
      assert.equal(await page.textContent('.status-message'), 'ได้รับภาพ DICOM 2 ภาพ · รับไม่สำเร็จ 1 ภาพ (ไม่มีในตัวรับภาพแล้ว)');
      await waitIm(page, 'Im 1/2');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'side-button events become mouse events with the right buttons bit and drive the cell; a right click asks for the menu',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      const seen = await page.evaluate(
        async ([x, y]) => {
          const got = [];
          const log = (e) => got.push(`${e.type} ${e.button} ${e.buttons}`);
          window.addEventListener('mousedown', log, true);
          window.addEventListener('mousemove', log, true);
          window.addEventListener('mouseup', log, true);
          const before = rowOf();
          // Default preferences: back (3) pans, forward (4) draws a length.
          const fire = (phase, button, dx = 0, dy = 0) =>
            window.__fake.fire('clv-side-button', { phase, button, x: x + dx, y: y + dy, key: false });
          fire('down', 4);
          fire('up', 4);
          fire('down', 3);
          for (let i = 1; i <= 5; i++) fire('move', 3, 0, i * 20);
          fire('up', 3, 0, 100);
          window.removeEventListener('mousedown', log, true);
          window.removeEventListener('mousemove', log, true);
          window.removeEventListener('mouseup', log, true);
          return { got, before, flag: document.documentElement.dataset.clvSideButton };
          function rowOf() {
            const c = document.querySelector('.cell[data-cell="0"] canvas');
            const p = document.createElement('canvas');
            p.width = c.width;
            p.height = c.height;
            const ctx = p.getContext('2d');
            ctx.drawImage(c, 0, 0);
            const d = ctx.getImageData(0, 0, p.width, p.height).data;
            for (let i = 0; i < d.length; i += 4) if (d[i] > 0) return Math.floor(i / 4 / p.width) / (window.devicePixelRatio || 1);
            return -1;
          }
        },
        [x, y],
      );
      assert.deepEqual(seen.got.slice(0, 4), [
        'mousedown 4 16', 'mouseup 4 0', 'mousedown 3 8', 'mousemove 0 8']);
      assert.equal(seen.got.at(-1), 'mouseup 3 0');
      assert.equal(seen.flag, 'up 3');
      // The drag panned the image down: its first lit row moved by about the drag.
      await page.waitForTimeout(150);
      const after = await firstLitRow(page);
      assert.ok(after - seen.before > 40, `first lit row ${seen.before} → ${after}`);
      // A right click still reaches the page as a right click: the cell asks for its menu.
      await page.mouse.click(x + 5, y + 5, { button: 'right' });
      await page.waitForFunction(() => !!document.documentElement.dataset.clvMenu);
      assert.match(await page.evaluate(() => document.documentElement.dataset.clvMenu), /^0 \d+ \d+$/);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the second window of a set replays the first, and waits for its patient choice',
    async run({ page, context, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      const other = await context.newPage();
      const otherErrors = [];
      other.on('pageerror', (e) => otherErrors.push(String(e)));
      try {
        // Opened later, the second window takes the first one's state and opens the same files.
        await open(other, baseUrl, fixtureUrl, { label: 'second' });
        await waitIm(other, 'Im 1/6');
        // Another patient opened in the first window: the second waits for the choice made there.
        await page.evaluate(() => {
          const ipc = window.__CLV_IPC__;
          const orig = ipc.invoke.bind(ipc);
          ipc.invoke = async (cmd, args) => (cmd === 'take_opened' ? ['/p2'] : orig(cmd, args));
          window.__fake.fire('clv-opened', null);
        });
        await page.locator('.modal.prompt').waitFor();
        await other.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'ไฟล์เป็นของคนไข้อีกคน: รอเลือกในอีกหน้าต่าง');
        assert.equal(await other.locator('.modal.prompt').count(), 0);
        await page.locator('.modal.prompt button:has-text("ปิดคนเดิม")').click();
        await waitIm(page, 'Im 1/3');
        await waitIm(other, 'Im 1/3');
        assert.match(await other.textContent('.cell[data-cell="0"] .corner.tl'), /OTHER PERSON/);
        assert.deepEqual([...errors, ...otherErrors], []);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'closing the shown patient’s last study, or switching patient, leaves no PACS list or HN of the previous patient on screen',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      const rows = () => page.locator('.study-bar .sb-row').allTextContents();
      const ways = [
        ['close the last study', () => page.locator('button[title^="ปิดเฉพาะการตรวจนี้"]').first().click()],
        [
          'switch patient',
          async () => {
            const chooser = page.locator('select[aria-label="เลือกคนไข้"]');
            const labels = await chooser.locator('option').allTextContents();
            await chooser.selectOption({ index: labels.findIndex((l) => l.startsWith('OTHER PERSON')) });
          },
        ],
      ];
      const seen = [];
      for (const [way, act] of ways) {
        // Two patients in one load: DESK TOP (HN 4242) shown, OTHER PERSON held.
        await open(page, baseUrl, fixtureUrl, { opened: ['/cd', '/p2'] });
        await waitIm(page, 'Im 1/6');
        await page.waitForFunction(() => document.querySelector('.study-bar .sb-name')?.textContent === 'DESK TOP');
        await searchHn(page, '4242');
        // The list of DESK TOP's HN: its loaded study and the prior only the PACS has.
        await page.waitForFunction(() => document.querySelectorAll('.study-bar .sb-row').length === 2);
        await act();
        await page.waitForFunction(() => document.querySelector('.study-bar .sb-name')?.textContent === 'OTHER PERSON');
        await waitIm(page, 'Im 1/3');
        seen.push({ way, rows: await rows(), hn: await page.inputValue('input[aria-label=HN]'), status: await page.textContent('.status-message') });
      }
      // Only OTHER PERSON's own study (no description) is listed.
      const otherStudy = ['05/01/202410:15CT–3'];
      assert.deepEqual(seen, [
        { way: 'close the last study', rows: otherStudy, hn: '', status: 'ปิดคนไข้คนก่อนแล้ว · แสดงคนถัดไปที่เปิดไว้' },
        { way: 'switch patient', rows: otherStudy, hn: '', status: '' },
      ]);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a hospital number is searched on the PACS gateway and a study opens from the list',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await open(page, baseUrl, fixtureUrl);
      await page.fill('input[aria-label=HN]', '4242');
      await page.press('input[aria-label=HN]', 'Enter');
      const row = page.locator('.study-bar .sb-row').first();
      await row.waitFor();
      assert.deepEqual(await page.locator('.sb-row').allTextContents(), ['05/01/202410:15CTCT BRAIN', '05/01/202310:15CTCT BRAIN']);
      assert.equal(await page.getAttribute('.sb-row', 'title'), '05/01/2024 · 10:15 · CT · CT BRAIN\nคลิก = เปิดในช่องที่เลือก · ลาก = วางในช่องไหนก็ได้');
      assert.equal(await page.textContent('.study-bar .sb-name'), 'DESK TOP');
      assert.equal(await page.textContent('.study-bar .sb-id'), 'HN 000004242 · M');
      await row.click();
      // Every image of a single-frame series is listed once its first image is there; 9.4 fails only when fetched.
      await waitIm(page, 'Im 1/4');
      // The prior of the same HN comes by itself into the other cell of the 1×2 layout, tagged PRIOR.
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="1"] .im')?.textContent === 'Im 1/4', null, { timeout: 20000 });
      assert.equal(await page.textContent('.cell[data-cell="1"] .tag.prior'), 'PRIOR · 05/01/2023 (1y)');
      assert.ok(
        // 9.4 fails: shown or prefetched, or as the background download's count.
        ['โหลดผลเก่า 05/01/2023 มาเทียบแล้ว', 'เปิดภาพไม่ได้: PACS ไม่ตอบ', 'โหลดจาก PACS ไม่สำเร็จ 1 ภาพ (ลองเปิดใหม่ได้)'].includes(await page.textContent('.status-message')),
        await page.textContent('.status-message'),
      );
      // The PACS series' thumbnail is drawn from a downloaded image.
      await page.waitForFunction(() => {
        const c = document.querySelector('.study-bar .series-thumb');
        const d = c?.getContext('2d')?.getImageData(0, 0, c.width, c.height).data ?? [];
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 10) n++;
        return n > 100;
      }, null, { timeout: 20000 });
      // The rest of both studies comes in the background: every image asked for at least once.
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c === 'pacs_image').length >= 8);
      const calls = await page.evaluate(() => window.__fake.calls);
      assert.ok(calls.filter((c) => c === 'pacs_image').length >= 8);
      // A search that finds nothing keeps what is open.
      await page.fill('input[aria-label=HN]', '1');
      await page.press('input[aria-label=HN]', 'Enter');
      await page.waitForFunction(() => document.querySelector('.study-bar .sb-note')?.textContent === 'HN 000000001: ไม่พบการตรวจของ HN นี้');
      assert.equal(await page.textContent('.cell[data-cell="0"] .im'), 'Im 1/4');
      // cornerstone3D's prefetch leaves the failed image's rejection unhandled; nothing else may fail.
      assert.deepEqual(errors.filter((e) => e !== 'PACS ไม่ตอบ'), []);
    },
  },
  {
    name: 'a PACS search expands a collapsed study bar; a study with stored measurements says so, and the next file load does not count them',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      const stored = {
        'clv.sidebar': '0',
        'clv.autoPrior': '0',
        [`clv.measure:${ctSops[0]}`]: JSON.stringify({ v: 1, frames: { 1: { annotations: [{ toolName: 'Length', points: [[10, 30], [50, 30]] }] } } }),
      };
      await page.addInitScript((k) => Object.entries(k).forEach(([n, v]) => localStorage.setItem(n, v)), stored);
      try {
        await open(page, baseUrl, fixtureUrl, { failingSop: null });
        await searchHn(page, '4242');
        await page.locator('.study-bar:not(.collapsed) .sb-row').first().click();
        assert.equal(await page.getAttribute('.statusbar button[aria-label=Sidebar]', 'aria-pressed'), 'true');
        assert.equal(await page.evaluate(() => localStorage.getItem('clv.sidebar')), '1');
        await waitIm(page, 'Im 1/4');
        await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'มีเส้นวัดที่บันทึกไว้ในการตรวจนี้');
        await handOver(page, ['/MR-1.dcm']);
        await page.waitForFunction(() => document.documentElement.dataset.clvStudies === '2');
        assert.equal(await page.textContent('.status-message'), '');
        assert.deepEqual(errors, []);
      } finally {
        await page.evaluate((k) => Object.keys(k).forEach((n) => localStorage.removeItem(n)), stored);
      }
    },
  },
  {
    name: 'the prior of a PACS study counts use.prior once where the partner shows series ("here"), and never where it goes "there"',
    async run({ page, context, baseUrl, fixtureUrl, errors }) {
      const priorCounts = async (p, partnerShows) => {
        await open(p, baseUrl, fixtureUrl, { usage: true, failingSop: null });
        if (partnerShows) await fromPartner(p, { type: 'shown', series: ['1.2.9.9'] });
        await searchHn(p, '4242');
        await p.locator('.study-bar .sb-row').first().click();
        await p.locator('.cell[data-cell="1"] .tag.prior').waitFor({ timeout: 20000 });
        return p.evaluate(() => window.__fake.counts.filter((k) => k === 'use.prior').length);
      };
      // One window at a time: pages of a context share the stand-in's events.
      const here = await context.newPage();
      try {
        assert.equal(await priorCounts(here, true), 1);
      } finally {
        await here.close();
      }
      assert.equal(await priorCounts(page, false), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'with the window buttons, the toolbar, the study bar (open and collapsed) and the status bar fit every width down to the window minimum',
    async run({ page, baseUrl, fixtureUrl, errors }) {
      await page.setViewportSize({ width: 1400, height: 760 });
      await open(page, baseUrl, fixtureUrl, { opened: ['/cd'] });
      await waitIm(page, 'Im 1/6');
      await page.waitForSelector('.statusbar button:has-text("2nd Window")');
      const sidebar = page.locator('.statusbar button[aria-label=Sidebar]');
      // 800 px is the desktop window's minimum width.
      for (const width of [1400, 1100, 960, 800]) {
        await page.setViewportSize({ width, height: 760 });
        for (const expanded of ['true', 'false']) {
          if ((await sidebar.getAttribute('aria-pressed')) !== expanded) await sidebar.click();
          await page.waitForFunction((e) => document.querySelector('.study-bar').classList.contains('collapsed') === (e === 'false'), expanded);
          assert.deepEqual(await settledBarFaults(page), [], `${width} px, study bar ${expanded === 'true' ? 'open' : 'collapsed'}`);
        }
      }
      assert.deepEqual(errors, []);
    },
  },
];
