// bench/mpr: a generated 300-slice 512×512 CT in the MPR view in headless
// Chromium (software GL): the time from "MPR" to the three planes shown, the
// frames per second while the crosshair is dragged, and the bone surface's
// extraction time. The reference for the two times is the same volume array
// built in plain JS from the images the page holds (the ceiling of the volume
// step); for the drag, the three planes re-rendered once per animation frame
// without any tool.
//
//   node bench/mpr.mjs [slices]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const slices = Number(process.argv[2] || 300);
const size = 512;

execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-mpr-'));
const study = uid();
const series = uid();
for (let k = 0; k < slices; k++) {
  // The phantom's sphere is 60 HU; a bone-like ring makes the surface step do real work.
  const px = phantomPixels(size, k, slices);
  for (let i = 0; i < px.length; i++) {
    const x = (i % size) - size / 2;
    const y = Math.floor(i / size) - size / 2;
    const d = Math.hypot(x, y);
    if (d > 170 && d < 185) px[i] = 900;
  }
  fs.writeFileSync(path.join(root, `IM${String(k).padStart(4, '0')}.dcm`), ctSlice({ rows: size, columns: size, pixels: px, studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k] }));
}

const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);
// Other work on the machine moves every figure here; the ratios much less.
const load = () => report('load average (1 min)', os.loadavg()[0].toFixed(2), '');
load();

// The floor of the texture step on this GL: a page with nothing but WebGL2
// allocates the same volume's 3D texture, converts each slice to 16-bit
// floats into one reused buffer, uploads it and draws once from it.
const bareTexture = async (context) => {
  const plain = await context.newPage();
  await plain.goto('about:blank');
  const bareMs = await plain.evaluate(
    ({ w, h, d }) => {
      const source = Array.from({ length: d }, (_, k) => {
        const s = new Int16Array(w * h);
        for (let i = 0; i < s.length; i++) s[i] = ((i * 7 + k * 13) % 4000) - 2000;
        return s;
      });
      const canvas = document.createElement('canvas');
      canvas.width = 512;
      canvas.height = 512;
      document.body.appendChild(canvas);
      const gl = canvas.getContext('webgl2', { antialias: false });
      const shader = (type, text) => {
        const s = gl.createShader(type);
        gl.shaderSource(s, text);
        gl.compileShader(s);
        return s;
      };
      const t = performance.now();
      const half = new Uint16Array(65536);
      const f32 = new Float32Array(1);
      const u32 = new Uint32Array(f32.buffer);
      for (let bits = 0; bits < 65536; bits++) {
        // Integers within ±2048 are exact halves: sign, exponent, top ten mantissa bits.
        f32[0] = bits < 32768 ? bits : bits - 65536;
        const x = u32[0];
        const e = ((x >>> 23) & 0xff) - 127 + 15;
        half[bits] = x === 0 ? 0 : ((x >>> 16) & 0x8000) | (e << 10) | ((x >>> 13) & 0x3ff);
      }
      const tex = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_3D, tex);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texStorage3D(gl.TEXTURE_3D, 1, gl.R16F, w, h, d);
      const slice = new Uint16Array(w * h);
      for (let k = 0; k < d; k++) {
        const s = source[k];
        for (let i = 0; i < s.length; i++) slice[i] = half[s[i] & 0xffff];
        gl.texSubImage3D(gl.TEXTURE_3D, 0, 0, 0, k, w, h, 1, gl.RED, gl.HALF_FLOAT, slice);
      }
      const program = gl.createProgram();
      gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }'));
      gl.attachShader(
        program,
        shader(gl.FRAGMENT_SHADER, '#version 300 es\nprecision highp float;\nprecision highp sampler3D;\nuniform sampler3D v;\nout vec4 o;\nvoid main() { o = vec4(vec3(texture(v, vec3(gl_FragCoord.xy / 512.0, 0.5)).r / 4000.0 + 0.5), 1.0); }'),
      );
      gl.linkProgram(program);
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      return performance.now() - t;
    },
    { w: size, h: size, d: slices },
  );
  await plain.close();
  return bareMs;
};

const server = await serve(path.join(ui, 'dist'), { fixtures: root, harness: path.join(ui, 'dist-test') });
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1500, height: 560 });
  await page.goto(`${server.url}/__harness/browser-tests/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  const figures = await page.evaluate(
    async ({ url, n }) => {
      const c = window.clv;
      const m = window.clvMpr;
      c.initImaging();
      const ids = [];
      for (let k = 0; k < n; k++) {
        const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/IM${String(k).padStart(4, '0')}.dcm`) }, () => true);
        ids.push(...r.imageIds);
      }
      // The window holds the series' images before MPR starts, and shows the
      // series in a cell: its engine and GL context are already made.
      for (const id of ids) await c.imageLoader.loadAndCacheImage(id);
      const cell = document.createElement('div');
      cell.style.cssText = 'position:absolute;left:0;top:0;width:256px;height:256px';
      document.body.appendChild(cell);
      const engine = m.engine();
      engine.enableElement({ viewportId: 'bench-cell', type: 'stack', element: cell });
      await engine.getViewport('bench-cell').setStack(ids);
      engine.getViewport('bench-cell').render();
      await new Promise((r) => requestAnimationFrame(() => r()));

      // Reference: the volume array in plain JS from the held images.
      let t = performance.now();
      const first = c.cache.getImage(ids[0]);
      const plane = first.rows * first.columns;
      const volume = new Int16Array(plane * ids.length);
      ids.forEach((id, k) => volume.set(c.cache.getImage(id).getPixelData(), k * plane));
      const jsBuild = performance.now() - t;

      const host = document.createElement('div');
      host.style.cssText = 'position:absolute;left:0;top:0;width:1500px;height:560px';
      document.body.appendChild(host);
      t = performance.now();
      const view = m.mount(host, { key: 'bench', number: 1, description: 'BENCH', modality: 'CT', thickness: 1, imageIds: ids }, { lower: -160, upper: 240 });
      await new Promise((resolve, reject) => {
        const tick = () => {
          if (view.events.includes('ready')) resolve();
          else if (view.events.some((e) => e.startsWith('error'))) reject(new Error(view.events.join(' | ')));
          else setTimeout(tick, 5);
        };
        tick();
      });
      await new Promise((r) => requestAnimationFrame(() => r()));
      const shown = performance.now() - t;
      return { jsBuild, shown, volumeId: m.cache.getVolumes()[0].volumeId };
    },
    { url: `${server.url}/__fixtures`, n: slices },
  );
  // Measured at once, under the same load as the MPR start.
  const bareMs = await bareTexture(browser.context);
  report('volume array in plain JS', figures.jsBuild.toFixed(0), 'ms');
  report('mpr to three planes', figures.shown.toFixed(0), 'ms');
  report('ratio mpr to three planes', (figures.shown / figures.jsBuild).toFixed(2), '');
  report('bare WebGL2 volume texture', bareMs.toFixed(0), 'ms');
  report('ratio bare WebGL2 volume texture', (bareMs / figures.jsBuild).toFixed(2), '');
  report('ratio mpr to three planes over bare texture', (figures.shown / bareMs).toFixed(2), '');

  // Crosshair drag: real pointer input on the sagittal line of the axial plane.
  const frames = async (fn) =>
    page.evaluate(() => {
      window.__frames = 0;
      const el = window.clvMpr.engine().getViewport('mpr-sagittal').element;
      el.addEventListener('CORNERSTONE_IMAGE_RENDERED', () => window.__frames++);
    }).then(fn).then(() => page.evaluate(() => window.__frames));
  const box = await page.locator('[data-plane="axial"] .mpr-viewport').boundingBox();
  const centre = await page.evaluate(() => {
    const vp = window.clvMpr.engine().getViewport('mpr-axial');
    return vp.worldToCanvas(vp.getCamera().focalPoint);
  });
  const moves = 60;
  let started = Date.now();
  const dragged = await frames(async () => {
    await page.mouse.move(box.x + centre[0], box.y + centre[1] - 80);
    await page.mouse.down();
    for (let s = 0; s < moves; s++) await page.mouse.move(box.x + centre[0] + (s % 20) * 3, box.y + centre[1] - 80);
    await page.mouse.up();
  });
  const dragFps = dragged / ((Date.now() - started) / 1000);
  started = Date.now();
  const bare = await page.evaluate(async (count) => {
    const engine = window.clvMpr.engine();
    const ids = ['mpr-axial', 'mpr-coronal', 'mpr-sagittal'];
    const t0 = performance.now();
    for (let i = 0; i < count; i++) {
      const vp = engine.getViewport('mpr-sagittal');
      const cam = vp.getCamera();
      vp.setCamera({ ...cam, focalPoint: [cam.focalPoint[0] + 0.5, cam.focalPoint[1], cam.focalPoint[2]], position: [cam.position[0] + 0.5, cam.position[1], cam.position[2]] });
      engine.renderViewports(ids);
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    return count / ((performance.now() - t0) / 1000);
  }, moves);
  report('crosshair drag', dragFps.toFixed(1), 'fps');
  report('three planes re-rendered per frame', bare.toFixed(1), 'fps');
  report('ratio crosshair drag', (dragFps / bare).toFixed(2), '');

  const stlMs = await page.evaluate(async (id) => {
    const t = performance.now();
    await window.clvMpr.stlOf(id, 250);
    return performance.now() - t;
  }, figures.volumeId);
  report('bone surface', stlMs.toFixed(0), 'ms');
  report('ratio bone surface', (stlMs / figures.jsBuild).toFixed(2), '');
  await page.close();

  load();
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
