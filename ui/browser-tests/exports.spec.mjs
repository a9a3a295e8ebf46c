// Exports on a real stack viewport: a PNG holds the canvas's pixels, a DICOM
// export is the loaded file byte for byte, the tags panel masks names.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

let fileSha = '';

export async function setup({ fixtures }) {
  const bytes = ctSlice({
    studyUid: uid(),
    seriesUid: uid(),
    instanceNumber: 1,
    modality: '../../x',
    who: { name: 'SOMCHAI^JAIDEE', id: '000123456' },
    extra: [[0x00204000, 'LT', 'follow-up of Somchai Jaidee']],
  });
  fs.writeFileSync(path.join(fixtures, 'exp-0.dcm'), bytes);
  fileSha = crypto.createHash('sha256').update(bytes).digest('hex');
}

async function show(page, harnessUrl, fixtureUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(async (url) => {
    const c = window.clv;
    const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/exp-0.dcm`) }, () => true);
    const vp = c.viewports.enableViewport(document.getElementById('vp'), 'exp-vp');
    await c.viewports.showStack(vp, r.imageIds);
    window.expVp = vp;
    window.expIds = r.imageIds;
  }, fixtureUrl);
}

export const tests = [
  {
    name: 'a PNG export holds the pixels of the viewport canvas',
    async run({ page, harnessUrl, fixtureUrl }) {
      await show(page, harnessUrl, fixtureUrl);
      const out = await page.evaluate(async () => {
        const vp = window.expVp;
        const blob = await window.clv.exportPicture(vp, false, 'png');
        const bmp = await createImageBitmap(blob);
        const a = document.createElement('canvas');
        a.width = bmp.width;
        a.height = bmp.height;
        const ca = a.getContext('2d');
        ca.drawImage(bmp, 0, 0);
        const b = document.createElement('canvas');
        b.width = vp.canvas.width;
        b.height = vp.canvas.height;
        const cb = b.getContext('2d');
        cb.fillStyle = '#000';
        cb.fillRect(0, 0, b.width, b.height);
        cb.drawImage(vp.canvas, 0, 0);
        // The middle, away from the orientation letters at the edges.
        const x0 = Math.floor(b.width / 4);
        const y0 = Math.floor(b.height / 4);
        const w = Math.floor(b.width / 2);
        const h = Math.floor(b.height / 2);
        const pa = ca.getImageData(x0, y0, w, h).data;
        const pb = cb.getImageData(x0, y0, w, h).data;
        let diff = 0;
        let lit = 0;
        for (let i = 0; i < pa.length; i++) {
          if (pa[i] !== pb[i]) diff++;
          if (i % 4 === 0 && pb[i] > 0) lit++;
        }
        return { type: blob.type, size: [bmp.width, bmp.height], canvas: [b.width, b.height], diff, lit };
      });
      assert.equal(out.type, 'image/png');
      assert.deepEqual(out.size, out.canvas);
      assert.ok(out.lit > 0, 'the picture shows the image');
      assert.equal(out.diff, 0);
    },
  },
  {
    name: 'the DICOM export is the loaded file byte for byte, under a name that stays one file',
    async run({ page, harnessUrl, fixtureUrl }) {
      await show(page, harnessUrl, fixtureUrl);
      const [download, text] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(() =>
          window.clv.runExport('dicom', {
            viewport: window.expVp,
            series: { key: 'abc-12:34.5678', modality: '../../x', number: 3, description: '', thickness: 0, imageIds: window.expIds },
            studyDate: '20240105',
            movieFps: 15,
            movieProgress() {},
            movieCancelled: () => false,
            status() {},
          }),
        ),
      ]);
      assert.equal(text, 'บันทึกไฟล์ DICOM แล้ว (มีชื่อ/HN ผู้ป่วยในไฟล์)');
      const name = download.suggestedFilename();
      assert.match(name, /-20240105-series3-12345678-image1\.dcm$/);
      assert.doesNotMatch(name, /[/\\]|\.\./);
      const saved = fs.readFileSync(await download.path());
      assert.equal(crypto.createHash('sha256').update(saved).digest('hex'), fileSha);
    },
  },
  {
    name: 'hide-name mode masks the tags panel and its search finds no hidden name',
    async run({ page, harnessUrl, fixtureUrl }) {
      await show(page, harnessUrl, fixtureUrl);
      const out = await page.evaluate(async () => {
        const el = document.createElement('div');
        document.body.appendChild(el);
        window.clv.mountTagsPanel(el, window.expVp);
        const settle = () => new Promise((r) => setTimeout(r, 100));
        await settle();
        const value = (kw) => [...el.querySelectorAll('tr')].find((tr) => tr.children[1]?.textContent === kw)?.children[2]?.textContent;
        const search = async (q) => {
          const input = el.querySelector('input');
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          set.call(input, q);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await settle();
          return el.querySelectorAll('tr').length;
        };
        const before = { name: value('PatientName'), tag: el.querySelector('td.tag')?.textContent, found: await search('somchai') };
        await search('');
        window.clv.setHideNames(true, true);
        await settle();
        const after = { name: value('PatientName'), id: value('PatientID'), comments: value('ImageComments'), found: await search('somchai') };
        window.clv.setHideNames(false, true);
        return { before, after };
      });
      assert.match(out.before.name, /SOMCHAI/);
      assert.ok(out.before.found >= 1);
      assert.deepEqual(out.after, { name: '•••••', id: '•••••', comments: '•••••', found: 0 });
    },
  },
  {
    name: 'hide-name mode switched in one window holds in its partner and in a window opened later; titles carry no name',
    async run({ page, context, baseUrl }) {
      const file = {
        name: 'hide.dcm',
        mimeType: 'application/dicom',
        buffer: ctSlice({ studyUid: uid(), seriesUid: uid(), instanceNumber: 1, who: { name: 'SOMCHAI^JAIDEE', id: '000123456' } }),
      };
      const corner = (p) => p.locator('.cell[data-cell="0"] .corner.tl').textContent();
      const open = async (p) => {
        if (p.url() === 'about:blank') await p.goto(`${baseUrl}/index.html`);
        await p.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
        await p.setInputFiles('input[data-testid=file-input]', [file]);
        await p.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 20000 });
      };
      const named = (p, yes) =>
        p.waitForFunction((yes) => /SOMCHAI/.test(document.querySelector('.cell[data-cell="0"] .corner.tl')?.textContent ?? '') === yes, yes, { timeout: 10000 });
      const partner = await context.newPage();
      let later = null;
      try {
        await open(page);
        await open(partner);
        await named(page, true);
        await named(partner, true);
        await page.locator('.cell[data-cell="0"] .viewport').click();
        await page.keyboard.press('KeyH');
        await named(page, false);
        await named(partner, false);
        assert.doesNotMatch(await corner(partner), /000123456|123456/);
        later = await context.newPage();
        await open(later);
        await named(later, false);
        for (const p of [page, partner, later]) assert.doesNotMatch(await p.title(), /SOMCHAI|123456/);
        // Switched off in the partner, names come back everywhere.
        await partner.locator('.cell[data-cell="0"] .viewport').click();
        await partner.keyboard.press('KeyH');
        await named(page, true);
        await named(later, true);
      } finally {
        await partner.close();
        await later?.close();
      }
    },
  },
  {
    name: 'files dropped on the window in a browser show the drop zone and open',
    async run({ page, baseUrl }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      const bytes = ctSlice({ studyUid: uid(), seriesUid: uid(), instanceNumber: 1 });
      const drag = await page.evaluateHandle((data) => {
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(data)], 'dropped.dcm', { type: 'application/dicom' }));
        return dt;
      }, [...bytes]);
      const fire = (type) => page.evaluate(([type, dt]) => document.querySelector('.stage').dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true })), [type, drag]);
      await fire('dragover');
      await page.waitForSelector('.dropzone');
      assert.equal(await page.textContent('.dropzone'), 'ปล่อยเพื่อเปิด');
      assert.equal(await fire('drop'), false, 'the drop is the page\'s own');
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 20000 });
      assert.equal(await page.locator('.dropzone').count(), 0);
    },
  },
];
