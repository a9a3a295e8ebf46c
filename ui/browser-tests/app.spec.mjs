// The viewer window end to end in headless Chromium: files chosen in the page
// are grouped, placed into cells and shown with their overlays.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

/** A CT series of `n` slices, 2 mm apart, each slice a different brightness so images differ. */
function ctSeries(n, { who = {}, studyDate = '20240105', description = 'AXIAL', planes = true, modality = 'CT', extra = [] } = {}) {
  const study = uid();
  const series = uid();
  return Array.from({ length: n }, (_, i) => {
    const px = new Int16Array(64 * 64);
    for (let p = 0; p < px.length; p++) px[p] = (p % 64 < 32 ? 100 : 600) + i * 20;
    return {
      name: `IM${String(i + 1).padStart(4, '0')}`,
      mimeType: 'application/dicom',
      buffer: ctSlice({
        studyUid: study,
        seriesUid: series,
        instanceNumber: i + 1,
        position: planes ? [0, 0, i * 2] : null,
        orientation: planes ? [1, 0, 0, 0, 1, 0] : null,
        modality,
        extra,
        pixels: px,
        who,
        studyDate,
        seriesDescription: description,
      }),
    };
  });
}

async function openFiles(page, files) {
  await page.setInputFiles('input[data-testid=file-input]', files);
}

const imText = (page, cell = 0) => page.locator(`.cell[data-cell="${cell}"] .im`).textContent();

async function waitIm(page, text, cell = 0) {
  await page.waitForFunction(
    ([c, t]) => document.querySelector(`.cell[data-cell="${c}"] .im`)?.textContent === t,
    [cell, text],
    { timeout: 20000 },
  );
}

async function litPixels(page, cell = 0) {
  return page.evaluate((c) => {
    const canvas = document.querySelector(`.cell[data-cell="${c}"] canvas`);
    const p = document.createElement('canvas');
    p.width = canvas.width;
    p.height = canvas.height;
    const ctx = p.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const d = ctx.getImageData(0, 0, p.width, p.height).data;
    let lit = 0;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 0) lit++;
      sum += d[i];
    }
    return { lit, sum };
  }, cell);
}

// The cell's pixels once two reads a moment apart agree (the image and what is drawn over it are in).
async function settledPixels(page, cell = 0) {
  let last = await litPixels(page, cell);
  for (let tries = 0; tries < 100; tries++) {
    await page.waitForTimeout(100);
    const now = await litPixels(page, cell);
    if (now.sum > 0 && now.sum === last.sum) return now;
    last = now;
  }
  throw new Error(`the cell's pixels never settled (last sum ${last.sum})`);
}

async function wheel(page, cell, steps) {
  const box = await page.locator(`.cell[data-cell="${cell}"] .viewport`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, 100);
    await page.waitForTimeout(30);
  }
}

/** The zoom line of a cell's overlay ("Zoom 123%"). */
const zoomText = (page, cell = 0) =>
  page.evaluate((c) => [...document.querySelectorAll(`.cell[data-cell="${c}"] .corner.br div`)].map((d) => d.textContent).find((t) => t.startsWith('Zoom')), cell);

async function rightDrag(page, cell, dy) {
  const box = await page.locator(`.cell[data-cell="${cell}"] .viewport`).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 3;
  await page.mouse.move(x, y);
  await page.mouse.down({ button: 'right' });
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + i * 4, y + (dy * i) / 5);
  await page.mouse.up({ button: 'right' });
  await page.waitForTimeout(150);
}

/** A page of the same origin: it shares the preferences and the browser's window link. */
async function sameOrigin(context, harnessUrl) {
  const p = await context.newPage();
  await p.goto(harnessUrl);
  await p.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return p;
}

export const tests = [
  {
    name: 're-opening the files of a patient held as another patient switches to that patient without a message',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      const first = ctSeries(3, { who: { name: 'FIRST^ONE', id: '111' } });
      const second = ctSeries(4, { who: { name: 'SECOND^TWO', id: '222' } });
      await openFiles(page, [...first, ...second]);
      await waitIm(page, 'Im 1/3');
      // The study bar's chooser lists the other patient; the status says where once the load has ended.
      await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'มีคนไข้อีก 1 คน (เปิดทีละคน): เลือกได้ที่มุมซ้ายบนของแถบ');
      assert.equal(await page.locator('.study-bar .sb-chooser').count(), 1);
      await openFiles(page, second);
      await waitIm(page, 'Im 1/4');
      assert.match(await page.textContent('.cell[data-cell="0"] .corner.tl'), /SECOND TWO/);
      assert.equal(await page.textContent('.status-message'), '');
      assert.equal(await page.locator('.modal.prompt').count(), 0);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the measured styles: cell gap, overlay text, narrow cells, markers, layers and pressed buttons',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await openFiles(page, ctSeries(4));
      await waitIm(page, 'Im 1/4');
      const style = () =>
        page.evaluate(() => {
          const css = (sel, prop) => {
            const e = document.querySelector(sel);
            return e ? getComputedStyle(e)[prop] : null;
          };
          return {
            gap: css('.grid', 'backgroundColor'),
            text: css('.cell[data-cell="0"] .corner-overlay', 'color'),
            size: css('.cell[data-cell="0"] .corner-overlay', 'fontSize'),
            numerals: css('.cell[data-cell="0"] .corner-overlay', 'fontVariantNumeric'),
            marker: css('.cell[data-cell="0"] .marker', 'color'),
            frame: css('.cell[data-cell="0"] .cell-frame', 'zIndex'),
            bar: css('.cell[data-cell="0"] .slice-bar', 'zIndex'),
            pressed: css('.toolbar button.on', 'backgroundColor'),
          };
        });
      assert.deepEqual(await style(), {
        gap: 'rgb(35, 38, 43)',
        text: 'rgb(201, 206, 214)',
        size: '13px',
        numerals: 'tabular-nums',
        marker: 'rgb(255, 230, 128)',
        frame: '3',
        bar: '3',
        pressed: 'rgb(78, 161, 255)',
      });
      // Two cells side by side in a 700 px window are no wider than 380 px.
      await page.setViewportSize({ width: 700, height: 700 });
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.cell[data-cell="0"] .corner-overlay')).fontSize === '11px');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the status bar: study-bar button, RECIST, Settings, feedback and tags with their titles',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      assert.equal(await page.locator('.statusbar button[aria-label=Sidebar]').count(), 0, 'no study-bar button on the start screen');
      assert.equal(await page.locator('.statusbar button:has-text("DICOM tags")').isDisabled(), true);
      assert.equal(await page.getAttribute('.statusbar button:has-text("Settings")', 'title'), 'ตั้งค่าเมาส์ ปุ่มลัด และข้อมูลโปรแกรม (Ctrl+,)');
      assert.equal(await page.getAttribute('.statusbar button:has-text("ส่งความเห็น")', 'title'), 'แจ้งปัญหาหรือสิ่งที่อยากให้มี ถึงผู้พัฒนา (ไม่ส่งภาพหรือข้อมูลคนไข้)');
      assert.equal(await page.locator('.statusbar button:has-text("New Window")').count(), 0, 'window buttons only inside the application');
      assert.equal(await page.locator('.statusbar button:has-text("RECIST")').count(), 0);
      await openFiles(page, ctSeries(2));
      await waitIm(page, 'Im 1/2');
      const sidebar = page.locator('.statusbar button[aria-label=Sidebar]');
      assert.equal(await sidebar.getAttribute('aria-pressed'), 'true');
      assert.equal(await sidebar.getAttribute('title'), 'ย่อแถบบน ให้ภาพสูงขึ้น (S)');
      await sidebar.click();
      assert.equal(await sidebar.getAttribute('title'), 'ขยายแถบบน: การตรวจและ series (S)');
      assert.equal(await page.evaluate(() => localStorage.getItem('clv.sidebar')), '0');
      await sidebar.click();
      assert.equal(await page.evaluate(() => localStorage.getItem('clv.sidebar')), '1');
      assert.equal(await page.locator('.statusbar button:has-text("RECIST")').count(), 1);
      assert.equal(await page.locator('.statusbar button:has-text("DICOM tags")').isDisabled(), false);
      assert.equal(await page.textContent('.statusbar .disclaimer'), 'สำหรับดูประกอบเท่านั้น ไม่ใช้เป็น primary diagnosis');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'toolbar and keys: a tool button takes the left button, Esc goes back, Invert changes the image, F12 hides the corner text',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      assert.equal(await page.locator('[role=radiogroup] button:has-text("Length")').isDisabled(), true, 'no image, no tools');
      await openFiles(page, ctSeries(3));
      await waitIm(page, 'Im 1/3');
      await page.waitForTimeout(200);
      const length = page.locator('[role=radiogroup] button:has-text("Length")');
      assert.equal(await length.getAttribute('title'), 'วัดระยะ (L)');
      await length.click();
      assert.equal(await length.getAttribute('aria-checked'), 'true');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('[role=radiogroup] button:has-text("Scroll")').getAttribute('aria-checked'), 'true');
      await page.keyboard.press('KeyW');
      assert.equal(await page.locator('[role=radiogroup] button:has-text("W/L")').getAttribute('aria-checked'), 'true');
      const before = await litPixels(page);
      await page.click('button:has-text("Invert")');
      await page.waitForTimeout(300);
      const after = await litPixels(page);
      assert.notEqual(after.sum, before.sum, 'inverted');
      await page.keyboard.press('F12');
      await page.waitForFunction(() => !document.querySelector('.cell[data-cell="0"] .corner.tl')?.textContent);
      assert.equal(await page.getAttribute('button:has-text("แสดง ▾")', 'class'), 'on');
      await page.keyboard.press('F12');
      await page.waitForFunction(() => !!document.querySelector('.cell[data-cell="0"] .corner.tl')?.textContent);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a series without image planes is one stack and follows the partner by index steps',
    async run({ page, context, baseUrl, errors }) {
      const other = await context.newPage();
      try {
        await page.goto(`${baseUrl}/index.html`);
        await other.goto(`${baseUrl}/index.html`);
        const files = ctSeries(8, { planes: false, modality: 'US' });
        await openFiles(page, files);
        await openFiles(other, files);
        await waitIm(page, 'Im 1/8');
        await waitIm(other, 'Im 1/8');
        await page.click('button:has-text("Sync view")');
        await other.waitForFunction(() => [...document.querySelectorAll('button.on')].some((b) => b.textContent === 'Sync view'));
        await wheel(page, 0, 3);
        await waitIm(page, 'Im 4/8');
        await waitIm(other, 'Im 4/8');
        assert.deepEqual(errors, []);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'a change of the right-button preference in another window re-binds the right drag here',
    async run({ page, context, baseUrl, harnessUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await openFiles(page, ctSeries(3));
      await waitIm(page, 'Im 1/3');
      await page.waitForTimeout(200);
      const start = await zoomText(page);
      await rightDrag(page, 0, 80);
      const zoomed = await zoomText(page);
      assert.notEqual(zoomed, start, 'the default right drag zooms');
      const prefs = await sameOrigin(context, harnessUrl);
      try {
        await prefs.evaluate(() => window.clv.setPrefs({ right: 'pan' }));
        await page.waitForTimeout(300);
        await rightDrag(page, 0, 80);
        assert.equal(await zoomText(page), zoomed, 'a right drag now pans');
        await prefs.evaluate(() => localStorage.removeItem('clv.prefs'));
      } finally {
        await prefs.close();
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the overlays switch, sent by the partner, takes the overlay plane out of the shown image',
    async run({ page, context, baseUrl, harnessUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      // An overlay square over the left half of the image (64 × 64, bits set for columns 0 to 31).
      const bits = new Uint8Array((64 * 64) / 8);
      for (let r = 0; r < 64; r++) for (let c = 0; c < 32; c++) bits[(r * 64 + c) >> 3] |= 1 << ((r * 64 + c) & 7);
      const overlay = [
        [0x60000010, 'US', 64],
        [0x60000011, 'US', 64],
        [0x60000100, 'US', 1],
        [0x60003000, 'OW', bits],
      ];
      await openFiles(page, ctSeries(1, { extra: overlay }));
      await waitIm(page, 'Im 1/1');
      const shown = await settledPixels(page);
      const partner = await sameOrigin(context, harnessUrl);
      try {
        await partner.evaluate(() =>
          new BroadcastChannel('clv-link').postMessage({ from: 'partner', pair: 0, message: { type: 'view', view: { text: true, measurements: true, overlays: false } } }),
        );
        let hidden = shown;
        for (let tries = 0; tries < 100 && hidden.sum >= shown.sum * 0.9; tries++) {
          await page.waitForTimeout(100);
          hidden = await litPixels(page);
        }
        assert.ok(hidden.sum < shown.sum * 0.9, `overlay taken out: ${shown.sum} → ${hidden.sum}`);
      } finally {
        await partner.close();
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a generated CT series renders in a cell with its overlay; bad files are counted',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      const junk = { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not an image') };
      const series = ctSeries(20, { who: { name: 'DOE^JOHN', id: '0001234' } });
      const cut = { name: 'cut.dcm', mimeType: 'application/dicom', buffer: series[0].buffer.subarray(0, 300) };
      const whole = ctSeries(1)[0].buffer;
      const cutPixels = { name: 'cut-pixels.dcm', mimeType: 'application/dicom', buffer: whole.subarray(0, whole.length - 1000) };
      await openFiles(page, [...series, junk, cut, cutPixels]);
      await waitIm(page, 'Im 1/20 (No. 1)'.replace(' (No. 1)', ''));
      assert.equal(await page.locator('.cell[data-cell="0"] .se').textContent(), 'Se 1 ');
      const tl = await page.locator('.cell[data-cell="0"] .corner.tl').textContent();
      assert.ok(tl.includes('DOE JOHN') && tl.includes('HN 0001234'), tl);
      assert.deepEqual(
        await page.locator('.cell[data-cell="0"] .marker').allTextContents(),
        ['A', 'L', 'P', 'R'],
      );
      // The cut files are damaged images, the text file none.
      assert.match(await page.textContent('.status-message'), /ข้าม 1 ไฟล์ที่ไม่ใช่ภาพ · อ่านไม่ได้ 2 ไฟล์$/);
      await page.waitForTimeout(200);
      const px = await litPixels(page);
      assert.ok(px.lit > 1000, `lit pixels ${px.lit}`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'scrolling changes the image and the "Im k/n" overlay; the slice bar follows',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await openFiles(page, ctSeries(12));
      await waitIm(page, 'Im 1/12');
      await page.waitForTimeout(200);
      const before = await litPixels(page);
      await wheel(page, 0, 3);
      await waitIm(page, 'Im 4/12');
      await page.waitForTimeout(200);
      const after = await litPixels(page);
      assert.notEqual(after.sum, before.sum, 'the drawn image changed');
      assert.equal(await page.getAttribute('.cell[data-cell="0"] .slice-bar', 'aria-valuenow'), '4');
      // A press at the very bottom of the slice bar jumps to the last image.
      const bar = await page.locator('.cell[data-cell="0"] .slice-bar').boundingBox();
      await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height - 1);
      await waitIm(page, 'Im 12/12');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a wheel notch every frame: the "Im k/n" line and the slice bar change only in frames that draw the cell',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await openFiles(page, ctSeries(12));
      await waitIm(page, 'Im 1/12');
      const seen = await page.evaluate(async () => {
        // A frame is told by the document timeline's time, the same for everything run for that frame.
        const now = () => document.timeline.currentTime;
        const cell = document.querySelector('.cell[data-cell="0"]');
        const el = cell.querySelector('.viewport');
        const drawn = new Set();
        el.addEventListener('CORNERSTONE_IMAGE_RENDERED', () => drawn.add(now()));
        const changed = [];
        const watch = new MutationObserver((records) => changed.push(...records.map((r) => ({ at: now(), what: r.type }))));
        watch.observe(cell.querySelector('.im').parentElement, { subtree: true, characterData: true, childList: true });
        watch.observe(cell.querySelector('.slice-bar'), { attributes: true, attributeFilter: ['aria-valuenow'] });
        // Changes are stamped when they happen: records are taken before each frame ends.
        const r = el.getBoundingClientRect();
        const notch = { deltaY: 100, wheelDeltaY: -120, deltaMode: 0, bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
        const frame = () => new Promise((res) => requestAnimationFrame(res));
        const take = () => changed.push(...watch.takeRecords().map((x) => ({ at: now(), what: x.type })));
        for (let i = 0; i < 8; i++) {
          el.dispatchEvent(new WheelEvent('wheel', notch));
          await frame();
        }
        while (cell.querySelector('.im').textContent !== 'Im 9/12') await frame();
        await frame();
        take();
        watch.disconnect();
        return { changes: changed.map((c) => ({ ...c, drawn: drawn.has(c.at) })), draws: drawn.size };
      });
      assert.ok(seen.draws > 0 && seen.changes.length > 0, JSON.stringify(seen));
      assert.deepEqual(seen.changes.filter((c) => !c.drawn), [], `overlay changes in frames without a draw: ${JSON.stringify(seen)}`);
      assert.equal(await page.getAttribute('.cell[data-cell="0"] .slice-bar', 'aria-valuenow'), '9');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'two pages of a set follow each other\u2019s scroll once Sync view is on',
    async run({ page, context, baseUrl, errors }) {
      const other = await context.newPage();
      try {
        await page.goto(`${baseUrl}/index.html`);
        await other.goto(`${baseUrl}/index.html`);
        const files = ctSeries(15);
        await openFiles(page, files);
        await openFiles(other, files);
        await waitIm(page, 'Im 1/15');
        await waitIm(other, 'Im 1/15');
        await page.click('button:has-text("Sync view")');
        await other.waitForFunction(() =>
          [...document.querySelectorAll('button')].some((b) => b.textContent === 'Sync view' && b.getAttribute('aria-pressed') === 'true'),
        );
        await wheel(page, 0, 4);
        await waitIm(page, 'Im 5/15');
        await waitIm(other, 'Im 5/15');
        // And back the other way, from the second page, once its echo guard (250 ms) is over.
        await other.waitForTimeout(400);
        await wheel(other, 0, 2);
        await waitIm(page, 'Im 7/15');
        assert.equal(await imText(other), 'Im 7/15');
        assert.deepEqual(errors, []);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'a second patient asks the question with its exact texts; "ปิดคนเดิม" shows the new patient',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await openFiles(page, ctSeries(3, { who: { name: 'FIRST^ONE', id: '111', birth: '19700101' } }));
      await waitIm(page, 'Im 1/3');
      await openFiles(page, ctSeries(4, { who: { name: 'SECOND^TWO', id: '222', birth: '19800202' } }));
      const dialog = page.locator('.modal.prompt');
      await dialog.waitFor();
      assert.equal(
        await dialog.locator('.prompt-text').evaluate((e) => e.textContent),
        [
          'ไฟล์ที่เปิดเป็นของคนไข้อีกคน (HN หรือชื่อไม่ตรงกัน)',
          '',
          'เปิดอยู่: FIRST ONE · HN 111 · เกิด 01/01/1970',
          'เปิดใหม่: SECOND TWO · HN 222 · เกิด 02/02/1980',
          '⚠ วันเกิดไม่ตรงกัน',
          '',
          'ถ้าแน่ใจว่าเป็นคนเดียวกัน เช่น CD จาก รพ. อื่น เลือก “เปิดเทียบกัน” (ยังมีป้ายแดงเตือน)',
        ].join('\n'),
      );
      assert.deepEqual(await dialog.locator('button').allTextContents(), ['Cancel', 'เปิดเทียบกัน', 'ปิดคนเดิม']);
      await dialog.locator('button:has-text("ปิดคนเดิม")').click();
      await waitIm(page, 'Im 1/4');
      assert.match(await page.textContent('.cell[data-cell="0"] .corner.tl'), /SECOND TWO/);
      assert.match(await page.textContent('.status-message'), /ปิดภาพของคนไข้คนก่อนแล้ว/);
      // Cancel keeps the patient shown and drops the new files.
      await openFiles(page, ctSeries(2, { who: { name: 'THIRD^X', id: '333' } }));
      await dialog.waitFor();
      await dialog.locator('button:has-text("Cancel")').click();
      await page.waitForFunction(() => document.querySelector('.status-message')?.textContent === 'ไม่ได้เปิดไฟล์ใหม่: คนไข้คนเดิมยังอยู่');
      assert.equal(await imText(page), 'Im 1/4');
      // "เปิดเทียบกัน" keeps both as one patient, with the warning in the status bar.
      await openFiles(page, ctSeries(5, { who: { name: 'FOURTH^Y', id: '444' } }));
      await dialog.waitFor();
      await dialog.locator('button:has-text("เปิดเทียบกัน")').click();
      await waitIm(page, 'Im 1/5', 1);
      assert.equal(await imText(page, 0), 'Im 1/4');
      assert.equal(await page.textContent('.statusbar [role=alert]'), '⚠ เปิดภาพของคนไข้ 2 คนอยู่ในหน้าต่างนี้');
      assert.equal(await page.locator('.cell[data-cell="0"] .tag.warn').count(), 1);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'text from DICOM files is shown as text: a hostile PatientName runs nothing',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      // "=" separates the groups of a person name, so the name carries what comes before it.
      const hostile = '<img src=x onerror="window.__pwned=1">';
      await openFiles(page, ctSeries(2, { who: { name: '<b>BOLD</b><img src', id: '<b>9</b>' }, description: hostile }));
      await waitIm(page, 'Im 1/2');
      const tl = await page.textContent('.cell[data-cell="0"] .corner.tl');
      assert.ok(tl.includes('<b>BOLD</b><img src') && tl.includes('HN <b>9</b>'), tl);
      assert.ok((await page.textContent('.cell[data-cell="0"] .corner.tr')).includes(hostile));
      assert.equal(await page.locator('.corner-overlay img, .corner-overlay b, .corner-overlay script').count(), 0);
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(errors, []);
    },
  },
];
