// What a closed study held is let go, in the real page with real cornerstone3D
// viewports: after Close All, after "ปิดคนเดิม" and after an MPR session the
// page's array buffers weigh less than one of the study's frames more than
// before it was opened (its files' bytes, decoded frames, the viewports'
// images and textures' data, the volume all gone), as the inspector weighs
// them once it has collected.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

const SIZE = 320;
/** Bytes of one frame of the study. */
const FRAME_BYTES = SIZE * SIZE * 2;

function ctSeries(n, who, size = SIZE) {
  const study = uid();
  const series = uid();
  return Array.from({ length: n }, (_, i) => {
    const pixels = new Int16Array(size * size);
    for (let p = 0; p < pixels.length; p++) pixels[p] = ((p % size) * 7 + i * 40) % 1400 - 200;
    return {
      name: `${who.id}-IM${i + 1}`,
      mimeType: 'application/dicom',
      buffer: ctSlice({ rows: size, columns: size, pixels, studyUid: study, seriesUid: series, instanceNumber: i + 1, position: [0, 0, i * 2], seriesDescription: 'BODY', who }),
    };
  });
}

const ALPHA = { name: 'ALPHA^ANN', id: '1111', birth: '19600101' };
const BRAVO = { name: 'BRAVO^BEN', id: '2222', birth: '19700202' };
const SLICES = 8;

/** Bytes held by the page's array buffers once the inspector has collected. */
async function bufferBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).backingStorageSize;
}

/**
 * Waits until the array buffers weigh less than one of the study's frames
 * more than before it was opened (buffers are freed as the collector sweeps);
 * fails with what they still weigh.
 */
async function nothingHeld(page, cdp, before, what) {
  let grown = 0;
  const end = Date.now() + 20000;
  do {
    grown = (await bufferBytes(cdp)) - before;
    if (grown < FRAME_BYTES) return;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  } while (Date.now() < end);
  assert.fail(`${what}: the page's buffers still weigh ${grown} bytes more than before the study (one frame is ${FRAME_BYTES})`);
}

/**
 * Counts the bytes of the 3D textures the page's WebGL contexts hold: each
 * one is weighed when storage is given to it and forgotten when deleted.
 */
function count3dTextures() {
  const live = new Map();
  const proto = WebGL2RenderingContext.prototype;
  const weigh = (gl, w, h, d) => live.set(gl.getParameter(gl.TEXTURE_BINDING_3D), w * h * d);
  const storage = proto.texStorage3D;
  proto.texStorage3D = function (target, levels, format, w, h, d) {
    storage.apply(this, arguments);
    if (target === this.TEXTURE_3D) weigh(this, w, h, d);
  };
  const image = proto.texImage3D;
  proto.texImage3D = function (target, level, format, w, h, d) {
    image.apply(this, arguments);
    if (target === this.TEXTURE_3D && level === 0) weigh(this, w, h, d);
  };
  const remove = proto.deleteTexture;
  proto.deleteTexture = function (texture) {
    live.delete(texture);
    return remove.apply(this, arguments);
  };
  window.__clvTexels3d = () => [...live.values()].reduce((a, b) => a + b, 0);
}

/**
 * Counts the distinct buffers of at least `window.__clvUploadBytes` bytes that
 * the page's WebGL contexts were handed for 2D textures: a new one is an array
 * made for that upload.
 */
function countUploadBuffers() {
  const seen = new WeakSet();
  let distinct = 0;
  const proto = WebGL2RenderingContext.prototype;
  for (const name of ['texImage2D', 'texSubImage2D']) {
    const upload = proto[name];
    proto[name] = function (...args) {
      const data = args.find((a) => ArrayBuffer.isView(a));
      if (data && data.byteLength >= (window.__clvUploadBytes ?? Infinity) && !seen.has(data.buffer)) {
        seen.add(data.buffer);
        distinct++;
      }
      return upload.apply(this, args);
    };
  }
  window.__clvUploadBuffers = () => distinct;
}

/**
 * Counts the 3D textures whose first upload filled only part of their level:
 * WebGL's GL must hand out zeros for the rest and, in WebKit's ANGLE, fills
 * the whole level from a zero buffer of its size that it keeps afterwards.
 */
function countPartlyFirstFilled3dTextures() {
  const level = new Map();
  const filled = new WeakSet();
  let partly = 0;
  const proto = WebGL2RenderingContext.prototype;
  const bound = (gl) => gl.getParameter(gl.TEXTURE_BINDING_3D);
  const storage = proto.texStorage3D;
  proto.texStorage3D = function (target, levels, format, w, h, d) {
    storage.apply(this, arguments);
    if (target === this.TEXTURE_3D) level.set(bound(this), [w, h, d]);
  };
  const image = proto.texImage3D;
  proto.texImage3D = function (target, mip, format, w, h, d, border, f, type, data) {
    image.apply(this, arguments);
    if (target !== this.TEXTURE_3D || mip !== 0) return;
    level.set(bound(this), [w, h, d]);
    if (data) filled.add(bound(this));
  };
  const sub = proto.texSubImage3D;
  proto.texSubImage3D = function (target, mip, x, y, z, w, h, d) {
    sub.apply(this, arguments);
    const texture = target === this.TEXTURE_3D && mip === 0 ? bound(this) : null;
    if (!texture || filled.has(texture)) return;
    const [lw, lh, ld] = level.get(texture) ?? [];
    if (x !== 0 || y !== 0 || z !== 0 || w !== lw || h !== lh || d !== ld) partly++;
    filled.add(texture);
  };
  window.__clvPartlyFirstFilled3d = () => partly;
}

async function start(page, context, baseUrl) {
  await page.addInitScript(count3dTextures);
  await page.addInitScript(countPartlyFirstFilled3dTextures);
  await page.addInitScript(countUploadBuffers);
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  const cdp = await context.newCDPSession(page);
  return { cdp, before: await bufferBytes(cdp) };
}

const waitIm = (page, text) =>
  page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, text, { timeout: 30000 });

/** Opens the series and steps through every slice with the viewer's own key, each step waiting for its image. */
async function openAndScroll(page, files) {
  await page.setInputFiles('input[data-testid=file-input]', files);
  await waitIm(page, `Im 1/${files.length}`);
  for (let i = 2; i <= files.length; i++) {
    await page.keyboard.press('ArrowDown');
    await waitIm(page, `Im ${i}/${files.length}`);
  }
}

const closeAll = async (page) => {
  await page.click('.sb-foot button:has-text("Close All")');
  await page.waitForFunction(() => document.documentElement.dataset.clvStudies === '0');
};

/** The bytes of the files the page was handed. */
const fileBytes = (files) => files.reduce((n, f) => n + f.buffer.length, 0);

export const tests = [
  {
    name: 'an open series of native frames weighs its files once: the shown frames are the files\' own bytes',
    async run({ page, context, baseUrl, errors }) {
      const { cdp, before } = await start(page, context, baseUrl);
      const files = ctSeries(SLICES, ALPHA);
      await openAndScroll(page, files);
      const grown = (await bufferBytes(cdp)) - before;
      // Beside the files: the viewport's copy of the frame it shows and its texture's float
      // copy (two frames' worth), and a little more; a decoded copy of each frame is eight.
      const allowed = fileBytes(files) + 4 * FRAME_BYTES;
      assert.ok(grown < allowed, `the page's buffers grew by ${grown} bytes for ${fileBytes(files)} bytes of files (${SLICES} frames of ${FRAME_BYTES})`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'scrolling a series sends each slice up to its texture without making an array for it',
    async run({ page, context, baseUrl, errors }) {
      await start(page, context, baseUrl);
      const files = ctSeries(SLICES, ALPHA);
      await page.setInputFiles('input[data-testid=file-input]', files);
      await waitIm(page, `Im 1/${files.length}`);
      // A 16-bit slice goes up as 32-bit floats: an array of that size made per upload is one per step.
      const first = await page.evaluate((bytes) => {
        window.__clvUploadBytes = bytes;
        return window.__clvUploadBuffers();
      }, FRAME_BYTES * 2);
      for (let i = 2; i <= files.length; i++) {
        await page.keyboard.press('ArrowDown');
        await waitIm(page, `Im ${i}/${files.length}`);
      }
      // Each texture drawn into meanwhile (the cell's, a thumbnail's) is handed its own array once.
      const made = (await page.evaluate(() => window.__clvUploadBuffers())) - first;
      assert.ok(made <= 2, `${made} arrays made for ${files.length - 1} slices sent up`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'Close All lets go of every buffer of the closed study, round after round',
    async run({ page, context, baseUrl, errors }) {
      const { cdp, before } = await start(page, context, baseUrl);
      for (let round = 1; round <= 2; round++) {
        await openAndScroll(page, ctSeries(SLICES, ALPHA));
        await closeAll(page);
        await nothingHeld(page, cdp, before, `round ${round}`);
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'the patient closed by "ปิดคนเดิม" leaves no buffer behind',
    async run({ page, context, baseUrl, errors }) {
      const { cdp, before } = await start(page, context, baseUrl);
      await openAndScroll(page, ctSeries(SLICES, ALPHA));
      // The new patient's frames are too small to count.
      await page.setInputFiles('input[data-testid=file-input]', ctSeries(2, BRAVO, 64));
      const dialog = page.locator('.modal.prompt');
      await dialog.waitFor();
      await dialog.locator('button:has-text("ปิดคนเดิม")').click();
      await waitIm(page, 'Im 1/2');
      await nothingHeld(page, cdp, before, 'after ปิดคนเดิม');
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'an MPR session defines its volume texture whole and leaves none in the GL context, and Close All after it no volume, texture data or frame',
    async run({ page, context, baseUrl, errors }) {
      const { cdp, before } = await start(page, context, baseUrl);
      await openAndScroll(page, ctSeries(SLICES, ALPHA));
      await page.locator('button[title^="MPR: ดู axial"]').click();
      await page.waitForFunction((n) => document.querySelector('.mpr-title')?.textContent === `MPR · BODY · ${n} ภาพ`, SLICES, { timeout: 30000 });
      assert.ok((await page.evaluate(() => window.__clvTexels3d())) >= SIZE * SIZE * SLICES, 'the volume is a 3D texture');
      // Its level is defined whole before the slices go up, so the GL keeps no zero copy of it.
      assert.equal(await page.evaluate(() => window.__clvPartlyFirstFilled3d()), 0, '3D textures first filled in part');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.mpr-view', { state: 'detached' });
      // The volume's texture goes with the volume.
      await page.waitForFunction(() => window.__clvTexels3d() === 0, null, { timeout: 20000 });
      await closeAll(page);
      await nothingHeld(page, cdp, before, 'after MPR and Close All');
      assert.deepEqual(errors, []);
    },
  },
];
