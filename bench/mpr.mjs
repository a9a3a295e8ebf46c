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
  report('volume array in plain JS', figures.jsBuild.toFixed(0), 'ms');
  report('mpr to three planes', figures.shown.toFixed(0), 'ms');
  report('ratio mpr to three planes', (figures.shown / figures.jsBuild).toFixed(2), '');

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
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
