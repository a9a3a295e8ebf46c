// The imaging engine shows stored values exactly at the top of their range:
// CT of a 16-bit signed slice with rescale above 2048 HU (beyond what a
// half-float texture holds) and at -1024 HU, and 16-bit MR up to 65535, each
// step of one value visible through a one-value-wide window. Also on Mesa's GL
// (through EGL), which reads lowp samplers as half floats and filters norm16
// textures with fewer than 16 bits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { image } from './conformance-fixtures.mjs';
import { launch } from './harness.mjs';

const RESCALE = [
  [0x00281052, 'DS', '-1024'],
  [0x00281053, 'DS', '1'],
];
const STEPS = {
  'ct-3000.dcm': { values: [2999, 3000, 3001], signed: true, modality: 'CT', rescale: true },
  'ct-minus-1024.dcm': { values: [-1025, -1024, -1023], signed: true, modality: 'CT', rescale: true },
  'mr-65535.dcm': { values: [65533, 65534, 65535], signed: false, modality: 'MR' },
};

const XA = '1.2.840.10008.5.1.4.1.1.12.1';
const ENHANCED_XA = '1.2.840.10008.5.1.4.1.1.12.1.1';
const FRAMES = 30;

/** 30 frames of 8-bit XA whose value ranges differ: frame k spans 160 − 2k … 181 + 2k. */
function cineFrames() {
  const px = new Uint8Array(FRAMES * 32 * 32);
  for (let k = 0; k < FRAMES; k++) for (let i = 0; i < 32 * 32; i++) px[k * 1024 + i] = i % 2 ? 181 + 2 * k : 160 - 2 * k;
  return px;
}

/** The file's Frame VOI LUT per frame: frame k has width 50 + k and centre 100 + k. */
const PER_FRAME_VOI = [
  [0x52009229, 'SQ', [[]]],
  [0x52009230, 'SQ', Array.from({ length: FRAMES }, (_, k) => [[0x00289132, 'SQ', [[[0x00281050, 'DS', String(100 + k)], [0x00281051, 'DS', String(50 + k)]]]]])],
];

export async function setup({ fixtures }) {
  fs.writeFileSync(path.join(fixtures, 'xa-no-voi.dcm'), image({ rows: 32, columns: 32, bits: 8, frames: FRAMES, modality: 'XA', sopClass: XA, pixels: cineFrames() }));
  fs.writeFileSync(
    path.join(fixtures, 'xa-frame-voi.dcm'),
    image({ rows: 32, columns: 32, bits: 8, frames: FRAMES, modality: 'XA', sopClass: ENHANCED_XA, pixels: cineFrames(), extra: PER_FRAME_VOI }),
  );
  for (const [name, s] of Object.entries(STEPS)) {
    const px = s.signed ? new Int16Array(64 * 64) : new Uint16Array(64 * 64);
    for (let i = 0; i < px.length; i++) px[i] = s.values[Math.floor((i % 64) / 22)] + (s.rescale ? 1024 : 0);
    fs.writeFileSync(
      path.join(fixtures, name),
      image({ rows: 64, columns: 64, signed: s.signed, modality: s.modality, pixels: new Uint8Array(px.buffer), extra: s.rescale ? RESCALE : [] }),
    );
  }
}

// Records the internal format of every texture the page makes.
function recordTextures() {
  window.__formats = [];
  const proto = WebGL2RenderingContext.prototype;
  const texImage2D = proto.texImage2D;
  proto.texImage2D = function (...a) {
    window.__formats.push(a[2]);
    return texImage2D.apply(this, a);
  };
}

/** Each fixture at a window one value wide around its middle value: the grey of its three columns. */
async function shownSteps(page, harnessUrl, fixtureUrl) {
  await page.addInitScript(recordTextures);
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return page.evaluate(
    async ({ base, steps }) => {
      const clv = window.clv;
      clv.initImaging();
      const res = {};
      for (const [name, s] of Object.entries(steps)) {
        const r = await clv.registerDicomFile({ data: await clv.fetchBytes(`${base}/${name}`) }, () => true);
        const vp = await clv.show(r.imageIds);
        const mid = s.values[1];
        vp.setProperties({ voiRange: { lower: mid - 0.5, upper: mid + 0.5 } });
        vp.render();
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const { data, width, height } = clv.viewportPixels();
        const row = Math.floor(height / 2) * width;
        res[name] = [1 / 6, 1 / 2, 5 / 6].map((f) => data[(row + Math.floor(width * f)) * 4]);
      }
      const gl = document.createElement('canvas').getContext('webgl2');
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      return { shown: res, formats: window.__formats, renderer: info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : '' };
    },
    { base: fixtureUrl, steps: STEPS },
  );
}

// Below the window black, inside it mid-grey, above it white.
function assertExact({ shown, formats, renderer }) {
  for (const name of Object.keys(STEPS)) {
    const [lo, mid, hi] = shown[name];
    assert.ok(lo === 0 && hi === 255 && mid > 100 && mid < 156, `${renderer} ${name}: ${JSON.stringify(shown[name])}`);
  }
  // No 16-bit normalised texture (R16_SNORM_EXT, R16_EXT) is made.
  assert.deepEqual(formats.filter((f) => f === 0x8f98 || f === 0x822a), [], renderer);
}

/** The window a stack viewport shows on frames 1 and 27 of a file, reached by scrolling as cine does. */
async function frameWindows(page, harnessUrl, url) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return page.evaluate(async (url) => {
    const clv = window.clv;
    clv.initImaging();
    const r = await clv.registerDicomFile({ data: await clv.fetchBytes(url) }, () => true);
    const vp = await clv.show(r.imageIds);
    const shown = [clv.view.currentWindow(vp)];
    for (let k = 1; k <= 26; k++) {
      const next = new Promise((resolve) => vp.element.addEventListener(clv.cornerstone.Enums.Events.STACK_NEW_IMAGE, resolve, { once: true }));
      vp.scroll(1);
      await next;
    }
    shown.push(clv.view.currentWindow(vp));
    return shown.map((w) => `W ${Math.round(w.ww)} · L ${Math.round(w.wl)}`);
  }, url);
}

export const tests = [
  {
    name: 'a multi-frame file without a window keeps its first frame’s window on every frame; one with per-frame windows shows each',
    async run({ page, harnessUrl, fixtureUrl }) {
      // Frame 1 spans 160…181.
      assert.deepEqual(await frameWindows(page, harnessUrl, `${fixtureUrl}/xa-no-voi.dcm`), ['W 22 · L 171', 'W 22 · L 171']);
      assert.deepEqual(await frameWindows(page, harnessUrl, `${fixtureUrl}/xa-frame-voi.dcm`), ['W 50 · L 100', 'W 76 · L 126']);
    },
  },
  {
    name: 'CT above 2048 HU and at -1024 HU and MR up to 65535 display value for value',
    async run({ page, harnessUrl, fixtureUrl }) {
      assertExact(await shownSteps(page, harnessUrl, fixtureUrl));
    },
  },
  {
    name: 'the same values stay exact on Mesa\u2019s GL, which offers norm16 textures and honours sampler precision',
    async run({ harnessUrl, fixtureUrl }) {
      const mesa = await launch({ angle: 'gl-egl' });
      try {
        const page = await mesa.context.newPage();
        const offered = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')?.getExtension('EXT_texture_norm16'));
        const out = await shownSteps(page, harnessUrl, fixtureUrl);
        assert.ok(offered, `${out.renderer} offers no norm16 textures`);
        assertExact(out);
      } finally {
        await mesa.close();
      }
    },
  },
];
