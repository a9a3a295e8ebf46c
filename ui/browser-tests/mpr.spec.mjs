// The MPR view on real cornerstone3D volume viewports: a 64-slice CT phantom
// with markers on the patient's left, head and back, a ball and one bright
// voxel off the centre planes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';
import { volumeSlice } from '../test/fixtures/volume.mjs';

const N = 64;
const C = 32;
const ORIGIN = [-100, -50, 200];
/** Marker cubes: patient left (+x), posterior (+y), head (+z) of the centre. */
const MARKERS = [
  [C + 18, C, C],
  [C, C + 18, C],
  [C, C, C + 18],
];
const BALL_R = 8;
const BRIGHT = [C - 14, C - 14, C + 4];

function value(i, j, k) {
  if (i === BRIGHT[0] && j === BRIGHT[1] && k === BRIGHT[2]) return 3000;
  for (const m of MARKERS) if (Math.abs(i - m[0]) <= 2 && Math.abs(j - m[1]) <= 2 && Math.abs(k - m[2]) <= 2) return 1000;
  if (Math.hypot(i - C, j - C, k - C) <= BALL_R) return 1000;
  return -1000;
}

/**
 * Fine detail across the range that 16-bit floats hold exactly (±2048); the
 * `beyond` copy differs in one corner voxel, far from the centre planes, that
 * they cannot hold.
 */
const detail = (i, j, k) => ((i * 37 + j * 11 + k * 23) % 4000) - 2000;
const DETAIL = { exact: detail, beyond: (i, j, k) => (i + j + k === 0 ? 2049 : detail(i, j, k)) };

export async function setup({ fixtures }) {
  const study = uid();
  const write = (prefix, fn, description) => {
    const series = uid();
    for (let k = 0; k < N; k++) fs.writeFileSync(
        path.join(fixtures, `${prefix}-${k}.dcm`),
        volumeSlice({ size: N, k, value: fn, study, series, sop: uid(), origin: ORIGIN, description, name: 'MPR^PHANTOM', seriesNumber: 3 }),
      );
  };
  write('mpr', value, 'PHANTOM');
  for (const [key, fn] of Object.entries(DETAIL)) write(`detail-${key}`, fn, 'DETAIL');
  writeMarkedStacks(fixtures);
}

// ---- slice numbers: a stack with a mark on one instance only ----

const MARKED = { slices: 24, instance: 6, gap: 2 };

/**
 * The marked series twice: written ascending (instance 1 at the feet), then a
 * copy that DCMTK moves so that instance 1 lies at the head, as most CTs come.
 */
function writeMarkedStacks(fixtures) {
  const { slices, instance, gap } = MARKED;
  const value = (i, j, k) => (k === instance - 1 && i >= 20 && i <= 44 && j >= 20 && j <= 44 ? 1000 : Math.hypot(i - 32, j - 32) < 28 ? 0 : -1000);
  for (const order of ['ascending', 'descending']) {
    const study = uid();
    const series = uid();
    const dir = path.join(fixtures, `marked-${order}`);
    fs.mkdirSync(dir);
    for (let k = 0; k < slices; k++) {
      const file = path.join(dir, `IM${k + 1}.dcm`);
      fs.writeFileSync(file, volumeSlice({ size: 64, k, value, study, series, sop: uid(), gap, description: order.toUpperCase() }));
      if (order === 'descending') execFileSync('dcmodify', ['-nb', '-m', `(0020,0032)=0\\0\\${(slices - 1 - k) * gap}`, file]);
    }
    const dump = execFileSync('dcmdump', ['+P', '0020,0032', path.join(dir, 'IM1.dcm')], { encoding: 'utf8' });
    assert.match(dump, order === 'descending' ? new RegExp(`\\[0\\\\0\\\\${(slices - 1) * gap}\\]`) : /\[0\\0\\0\]/);
  }
}

/**
 * Opens a series of the fixtures in the view (the images the window holds, as
 * it does); `held` first loads every image, as a window that has shown the
 * whole series holds them.
 */
async function openMpr(page, harnessUrl, fixtureUrl, { prefix = 'mpr', held = false, voi = { lower: -200, upper: 1200 } } = {}) {
  await page.setViewportSize({ width: 1200, height: 520 });
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(
    async ({ url, n, prefix, held, voi }) => {
      const c = window.clv;
      c.initImaging();
      const ids = [];
      for (let k = 0; k < n; k++) {
        const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/${prefix}-${k}.dcm`) }, () => true);
        ids.push(...r.imageIds);
      }
      if (held) for (const id of ids) await c.imageLoader.loadAndCacheImage(id);
      const host = document.createElement('div');
      host.style.cssText = 'position:absolute;left:0;top:0;width:1200px;height:520px';
      document.body.appendChild(host);
      const series = { key: 'mpr-series', number: 3, description: 'PHANTOM', modality: 'CT', thickness: 1, imageIds: ids };
      window.__view = window.clvMpr.mount(host, series, voi);
    },
    { url: fixtureUrl, n: N, prefix, held, voi },
  );
  await page.waitForFunction(() => window.__view.events.some((e) => e === 'ready' || e.startsWith('error')), null, { timeout: 60000 });
  const events = await page.evaluate(() => window.__view.events);
  assert.ok(events.includes('ready'), `the view is ready: ${events.join(' | ')}`);
  // Let the volume finish streaming in.
  await page.waitForFunction(() => {
    const v = window.clvMpr.cache.getVolumes()[0];
    return v && (v.loadStatus?.loaded || v.loadStatus?.cachedFrames?.filter(Boolean).length >= 64);
  }, null, { timeout: 60000 });
  await page.evaluate(() => window.clvMpr.engine().render());
  await page.waitForTimeout(300);
}

/** Mean grey in a small square of a plane's canvas around the world point. */
function brightAt(page, viewportId, world, r = 3) {
  return page.evaluate(
    ({ viewportId, world, r }) => {
      const m = window.clvMpr;
      const { width, grey } = m.pixels(viewportId);
      const dpr = window.devicePixelRatio || 1;
      const [x, y] = m.worldToCanvas(viewportId, world).map((v) => Math.round(v * dpr));
      let max = 0;
      for (let dy = -r; dy <= r; dy++) for (let dx = -r; dx <= r; dx++) max = Math.max(max, grey[(y + dy) * width + (x + dx)] ?? 0);
      return { max, x, y };
    },
    { viewportId, world, r },
  );
}

const world = ([i, j, k]) => [ORIGIN[0] + i, ORIGIN[1] + j, ORIGIN[2] + k];

const PLANE_IDS = ['mpr-axial', 'mpr-coronal', 'mpr-sagittal'];

/** The GL type the volume went up as, and each plane's grey values under each window. */
async function drawnPlanes(page, windows) {
  const type = await page.evaluate(() => {
    const t = window.clvMpr.cache.getVolumes()[0].vtkOpenGLTexture.get('openGLDataType').openGLDataType;
    return t === WebGL2RenderingContext.HALF_FLOAT ? 'half' : t === WebGL2RenderingContext.FLOAT ? 'float' : String(t);
  });
  const drawn = [];
  for (const voi of windows) {
    drawn.push(
      await page.evaluate(
        async ({ voi, ids }) => {
          const engine = window.clvMpr.engine();
          for (const id of ids) engine.getViewport(id).setProperties({ voiRange: voi });
          engine.renderViewports(ids);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return ids.map((id) => window.clvMpr.pixels(id).grey);
        },
        { voi, ids: PLANE_IDS },
      ),
    );
  }
  return { type, drawn };
}

export const tests = [
  {
    name: 'three planes show the phantom in their orientations; dragging the crosshair moves the other planes; MIP shows a bright voxel',
    async run({ page, harnessUrl, fixtureUrl }) {
      await openMpr(page, harnessUrl, fixtureUrl);
      const header = await page.evaluate(() => document.querySelector('.mpr-title').textContent);
      assert.equal(header, 'MPR · PHANTOM · 64 ภาพ');
      const cams = await page.evaluate(() =>
        ['axial', 'coronal', 'sagittal'].map((k) => window.clvMpr.engine().getViewport(`mpr-${k}`).getCamera().viewPlaneNormal.map((v) => Math.round(v))),
      );
      assert.deepEqual(cams.map((n) => n.map(Math.abs)), [[0, 0, 1], [0, 1, 0], [1, 0, 0]]);

      // Markers land where the patient directions say: left is screen right, head is up, back is down in axial and right in sagittal.
      const centre = world([C, C, C]);
      const canvasOf = (vp, p) => page.evaluate(({ vp, p }) => window.clvMpr.worldToCanvas(vp, p), { vp, p });
      const [aC, aL, aP] = await Promise.all([canvasOf('mpr-axial', centre), canvasOf('mpr-axial', world(MARKERS[0])), canvasOf('mpr-axial', world(MARKERS[1]))]);
      assert.ok(aL[0] > aC[0] + 20 && aP[1] > aC[1] + 20, `axial: left to the right, back down ${aC} ${aL} ${aP}`);
      const [cC, cH] = await Promise.all([canvasOf('mpr-coronal', centre), canvasOf('mpr-coronal', world(MARKERS[2]))]);
      assert.ok(cH[1] < cC[1] - 20, 'coronal: head up');
      const [sC, sP] = await Promise.all([canvasOf('mpr-sagittal', centre), canvasOf('mpr-sagittal', world(MARKERS[1]))]);
      assert.ok(sP[0] > sC[0] + 20, 'sagittal: back to the right');
      for (const [vp, m] of [['mpr-axial', 0], ['mpr-axial', 1], ['mpr-coronal', 0], ['mpr-coronal', 2], ['mpr-sagittal', 1], ['mpr-sagittal', 2]]) {
        assert.ok((await brightAt(page, vp, world(MARKERS[m]))).max > 200, `${vp} shows marker ${m}`);
      }
      assert.ok((await brightAt(page, 'mpr-axial', world([C + 12, C - 12, C]))).max < 40, 'air stays dark');

      const overlay = await page.evaluate(() => [...document.querySelectorAll('.mpr-cell')].map((c) => c.textContent));
      assert.match(overlay[0], /^AxialIm 3[23]\/64W 1401 · L 501APRL$/);

      // Drag the sagittal line in the axial plane 40 px to the right: the sagittal plane moves towards the left.
      const sagBefore = await page.evaluate(() => window.clvMpr.engine().getViewport('mpr-sagittal').getCamera().focalPoint[0]);
      const box = await page.locator('[data-plane="axial"] .mpr-viewport').boundingBox();
      const x0 = box.x + aC[0];
      const y0 = box.y + aC[1] - 60;
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      for (let s = 1; s <= 8; s++) await page.mouse.move(x0 + s * 5, y0);
      await page.mouse.up();
      await page.waitForTimeout(200);
      const sagAfter = await page.evaluate(() => window.clvMpr.engine().getViewport('mpr-sagittal').getCamera().focalPoint[0]);
      assert.ok(sagAfter > sagBefore + 5, `sagittal moved left: ${sagBefore} → ${sagAfter}`);

      // With the crosshair off the selected tool takes the primary button; scroll when the planes lack it.
      const primary = async (crosshair, tool) =>
        page.evaluate(({ crosshair, tool }) => {
          window.__view.setCrosshair(crosshair);
          window.__view.setTool(tool);
          return new Promise((r) => setTimeout(() => r(window.clvMpr.toolGroup('clv-mpr').getActivePrimaryMouseButtonTool()), 50));
        }, { crosshair, tool });
      assert.deepEqual([await primary(false, 'length'), await primary(false, 'probe'), await primary(true, 'probe')], ['Length', 'StackScroll', 'Crosshairs']);

      // Normal: the bright voxel 4 mm above the centre slice is not in the axial plane; a 10 mm MIP shows it.
      const voxel = [world(BRIGHT)[0], world(BRIGHT)[1], centre[2]];
      assert.ok((await brightAt(page, 'mpr-axial', voxel)).max < 40, 'normal slab: not seen');
      await page.getByRole('radio', { name: 'MIP' }).click();
      await page.waitForTimeout(300);
      assert.ok((await brightAt(page, 'mpr-axial', voxel)).max > 200, 'MIP 10 mm: seen');
      const notes = await page.evaluate(() => [...document.querySelectorAll('.mpr-slab-note')].map((n) => n.textContent));
      assert.deepEqual(notes, ['MIP 10 mm', 'MIP 10 mm', 'MIP 10 mm']);
      await page.getByRole('radio', { name: 'Normal' }).click();
      await page.waitForTimeout(300);
      assert.ok((await brightAt(page, 'mpr-axial', voxel)).max < 40, 'back to normal');
      assert.equal(await page.evaluate(() => document.querySelectorAll('.mpr-slab-note').length), 0);
    },
  },
  {
    name: 'a volume that 16-bit floats hold exactly goes up as them and its planes look as with 32-bit floats, under a wide and a narrow window',
    async run({ page, harnessUrl, fixtureUrl }) {
      const windows = [{ lower: -2000, upper: 2000 }, { lower: 0, upper: 40 }];
      const planes = {};
      for (const key of Object.keys(DETAIL)) {
        await openMpr(page, harnessUrl, fixtureUrl, { prefix: `detail-${key}`, held: true, voi: windows[0] });
        planes[key] = await drawnPlanes(page, windows);
      }
      assert.deepEqual([planes.exact.type, planes.beyond.type], ['half', 'float']);
      windows.forEach((voi, w) =>
        PLANE_IDS.forEach((id, p) => {
          const [a, b] = [planes.exact.drawn[w][p], planes.beyond.drawn[w][p]];
          assert.ok(a.length > 10000 && new Set(a).size > 20, `${id} shows detail`);
          const differ = a.filter((g, i) => g !== b[i]).length;
          assert.equal(differ, 0, `${id} under ${voi.lower}..${voi.upper}: ${differ} pixels differ`);
        }),
      );
    },
  },
  {
    name: 'the volume goes up to the graphics card once for the three planes; a change of interpolation sends none of it again and still shows',
    async run({ page, harnessUrl, fixtureUrl }) {
      // What goes up to 3D textures: levels sent whole (with data), and the voxels of parts sent on their own.
      await page.addInitScript((n) => {
        window.__sent = { wholeLevels: 0, partVoxels: 0 };
        const P = WebGL2RenderingContext.prototype;
        const define = P.texImage3D;
        P.texImage3D = function (target, level, internalFormat, width, height, depth, border, format, type, data) {
          if (target === this.TEXTURE_3D && data) window.__sent.wholeLevels++;
          return define.apply(this, arguments);
        };
        const upload = P.texSubImage3D;
        P.texSubImage3D = function (target, level, x, y, z, width, height, depth) {
          if (target === this.TEXTURE_3D && depth === n) window.__sent.wholeLevels++;
          else if (target === this.TEXTURE_3D) window.__sent.partVoxels += width * height * depth;
          return upload.apply(this, arguments);
        };
      }, N);
      const sent = () => page.evaluate(() => ({ ...window.__sent }));
      // Every slice is held: the level is defined with all of them at once.
      await openMpr(page, harnessUrl, fixtureUrl, { held: true });
      assert.deepEqual(await sent(), { wholeLevels: 1, partVoxels: 0 });
      const drawnWith = (interpolationType) =>
        page.evaluate(
          async ({ interpolationType, ids }) => {
            const engine = window.clvMpr.engine();
            for (const id of ids) engine.getViewport(id).setProperties({ interpolationType });
            engine.renderViewports(ids);
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            return ids.map((id) => window.clvMpr.pixels(id).grey);
          },
          { interpolationType, ids: PLANE_IDS },
        );
      const nearest = await drawnWith(0);
      const linear = await drawnWith(1);
      assert.deepEqual(await sent(), { wholeLevels: 1, partVoxels: 0 });
      PLANE_IDS.forEach((id, p) => {
        const differ = nearest[p].filter((g, i) => g !== linear[p][i]).length;
        assert.ok(differ > 100, `${id}: nearest and linear sampling differ in ${differ} pixels`);
      });
    },
  },
  {
    name: 'the 3D view renders the volume; the bone surface of the CT lies where the ball is in patient coordinates',
    async run({ page, harnessUrl, fixtureUrl }) {
      await openMpr(page, harnessUrl, fixtureUrl);
      await page.getByRole('radio', { name: '3D' }).click();
      await page.waitForFunction(() => !!window.clvMpr.engine().getViewport('mpr-3d'), null, { timeout: 30000 });
      await page.waitForTimeout(1000);
      const lit = await page.evaluate(() => window.clvMpr.pixels('mpr-3d').grey.filter((g) => g > 30).length);
      assert.ok(lit > 500, `3D shows something: ${lit} lit pixels`);
      const label = await page.evaluate(() => document.querySelector('.mpr-3d .mpr-label').textContent);
      assert.equal(label, '3D · Bone');

      const stl = await page.evaluate(async () => {
        const id = window.clvMpr.cache.getVolumes()[0].volumeId;
        const r = await window.clvMpr.stlOf(id, 250);
        const v = new DataView(r.bytes);
        const count = v.getUint32(80, true);
        const min = [Infinity, Infinity, Infinity];
        const max = [-Infinity, -Infinity, -Infinity];
        for (let t = 0; t < count; t++) {
          for (let p = 0; p < 3; p++) {
            for (let c = 0; c < 3; c++) {
              const x = v.getFloat32(84 + 50 * t + 12 + p * 12 + c * 4, true);
              min[c] = Math.min(min[c], x);
              max[c] = Math.max(max[c], x);
            }
          }
        }
        return { size: r.bytes.byteLength, count, triangles: r.triangles, step: r.step, min, max };
      });
      assert.equal(stl.size, 84 + 50 * stl.count);
      assert.equal(stl.count, stl.triangles);
      assert.equal(stl.step, 1);
      // The markers reach +20 along x, y and z; the bright voxel and the ball bound the other side.
      const lo = world([BRIGHT[0], BRIGHT[1], C - BALL_R]);
      const hi = world([C + 20, C + 20, C + 20]);
      for (let c = 0; c < 3; c++) {
        assert.ok(Math.abs(stl.min[c] - lo[c]) < 1.5, `min ${c}: ${stl.min[c]} vs ${lo[c]}`);
        assert.ok(Math.abs(stl.max[c] - hi[c]) < 1.5, `max ${c}: ${stl.max[c]} vs ${hi[c]}`);
      }
    },
  },
  {
    name: 'while the 3D view is made it shows its building note and none of its controls; a press made meanwhile does not reach them',
    async run({ page, harnessUrl, fixtureUrl }) {
      await openMpr(page, harnessUrl, fixtureUrl);
      // What every painted frame showed, from the switch to 3D until its view is there.
      await page.evaluate(() => {
        window.__frames = [];
        const look = () => {
          const radio = [...document.querySelectorAll('.mpr-header [role=radio]')].find((b) => b.textContent.startsWith('3D'));
          window.__frames.push({
            note: document.querySelector('.mpr-3d .mpr-building')?.textContent ?? null,
            busy: radio?.getAttribute('aria-busy') === 'true' && radio.classList.contains('building'),
            controls: document.querySelectorAll('.mpr-header select[aria-label="3D preset"], .mpr-header button[title^="จำมุมมองนี้ไว้"]').length,
            made: !!window.clvMpr.engine().getViewport('mpr-3d'),
          });
          if (!document.querySelector('.mpr-header button[title^="จำมุมมองนี้ไว้"]')) requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      const pressedAt = await page.evaluate(() => performance.timeOrigin + performance.now());
      await page.getByRole('radio', { name: /^3D/ }).click();
      const save = page.locator('.mpr-header button[title^="จำมุมมองนี้ไว้"]');
      await save.waitFor({ timeout: 60000 });
      const frames = await page.evaluate(() => window.__frames);
      const building = frames.filter((f) => f.note);
      assert.ok(building.length > 0, `a frame showed the building note: ${frames.length} ${JSON.stringify(frames.slice(-4))}`);
      assert.ok(building.every((f) => f.note === 'กำลังสร้างภาพ 3D…' && f.busy && f.controls === 0), `while building: ${JSON.stringify(building)}`);
      assert.ok(frames.every((f) => f.note || f.controls === 0 || f.made), 'no 3D control before the view is there');
      assert.equal(await page.locator('.mpr-3d .mpr-building').count(), 0);

      // A press the user made during the build, handed over only now, as a busy page does.
      const box = await save.boundingBox();
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      const cdp = await page.context().newCDPSession(page);
      for (const type of ['mousePressed', 'mouseReleased']) {
        await cdp.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1, timestamp: pressedAt / 1000 + 0.05 });
      }
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.locator('.mpr-chip').count(), 0, 'the early press saved no view');
      await page.mouse.click(at.x, at.y);
      await page.locator('.mpr-chip').waitFor({ timeout: 5000 });
      assert.equal(await page.locator('.mpr-chip').count(), 1, 'a press made now saves the view');

      const leftMs = await page.evaluate(() => {
        const t = performance.now();
        window.__view.unmount();
        return performance.now() - t;
      });
      console.log(`# 3D view made in ${Math.round(frames.length)} frames; leaving took ${Math.round(leftMs)} ms`);
    },
  },
  {
    name: "the exported bone surface loads back through cornerstone's mesh loader with its triangles and bounds",
    async run({ page, harnessUrl, fixtureUrl }) {
      await openMpr(page, harnessUrl, fixtureUrl);
      const { stl, mesh } = await page.evaluate(async () => {
        const id = window.clvMpr.cache.getVolumes()[0].volumeId;
        const r = await window.clvMpr.stlOf(id, 250);
        const v = new DataView(r.bytes);
        const bounds = [Infinity, -Infinity, Infinity, -Infinity, Infinity, -Infinity];
        for (let t = 0; t < r.triangles; t++) {
          for (let p = 0; p < 3; p++) {
            for (let c = 0; c < 3; c++) {
              const x = v.getFloat32(84 + 50 * t + 12 + p * 12 + c * 4, true);
              bounds[2 * c] = Math.min(bounds[2 * c], x);
              bounds[2 * c + 1] = Math.max(bounds[2 * c + 1], x);
            }
          }
        }
        return { stl: { triangles: r.triangles, bounds }, mesh: await window.clvMpr.meshOfStl(r.bytes) };
      });
      assert.ok(stl.triangles > 100, `a surface: ${stl.triangles} triangles`);
      assert.equal(mesh.triangles, stl.triangles);
      for (let i = 0; i < 6; i++) assert.ok(Math.abs(mesh.bounds[i] - stl.bounds[i]) < 1e-3, `bound ${i}: ${mesh.bounds[i]} vs ${stl.bounds[i]}`);
    },
  },
  {
    name: 'in the window: MPR takes the series, presets, W/L and deletion reach the planes, Esc leaves and the arrow tool comes back',
    async run({ page, baseUrl, errors }) {
      await page.setViewportSize({ width: 1200, height: 700 });
      await page.goto(`${baseUrl}/index.html`);
      const study = uid();
      const series = uid();
      const files = Array.from({ length: 6 }, (_, i) => ({
        name: `IM${i + 1}`,
        mimeType: 'application/dicom',
        buffer: ctSlice({ studyUid: study, seriesUid: series, instanceNumber: i + 1, position: [0, 0, i * 2], seriesDescription: 'BODY' }),
      }));
      await page.setInputFiles('input[data-testid=file-input]', files);
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/6', null, { timeout: 20000 });
      await page.keyboard.press('n');
      const checked = (label) => page.getByRole('radio', { name: label, exact: true }).first().getAttribute('aria-checked');
      assert.equal(await checked('Arrow'), 'true');
      await page.locator('button[title^="MPR: ดู axial"]').click();
      await page.waitForFunction(() => document.querySelector('.mpr-title')?.textContent === 'MPR · BODY · 6 ภาพ', null, { timeout: 30000 });
      assert.equal(await checked('Scroll'), 'false', 'the crosshair is the primary tool');
      assert.equal(await page.locator('button[title="ลากเส้นกากบาท: ทุกระนาบเลื่อนตาม · ลากจุดกลมบนเส้น: หมุนระนาบ (oblique)"]').getAttribute('aria-pressed'), 'true');

      await page.keyboard.press('Digit1');
      await page.waitForTimeout(200);
      const windows = await page.evaluate(() => [...document.querySelectorAll('.mpr-cell .mpr-bottom-left')].map((e) => e.textContent));
      assert.deepEqual(windows.map((w) => w.replace(/^Im \d+\/\d+/, '')), ['W 80 · L 40', 'W 80 · L 40', 'W 80 · L 40']);
      await page.keyboard.press('Delete');
      assert.equal(await page.textContent('.status-message'), 'ไม่มีเส้นที่วัดบนภาพนี้ให้ลบ');
      await page.keyboard.press('l');
      assert.equal(await checked('Length'), 'true');
      await page.keyboard.press('Shift+KeyW');
      await page.waitForSelector('.window-dialog');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.window-dialog', { state: 'detached' });
      assert.equal(await page.locator('.mpr-view').count(), 1, 'Escape in the dialog only closes the dialog');

      await page.keyboard.press('Escape');
      await page.waitForSelector('.mpr-view', { state: 'detached' });
      assert.equal(await checked('Arrow'), 'true', 'the tool before MPR is back');
      assert.deepEqual(errors, []);
    },
  },
];

// ---- the window's cells around MPR, on the whole page mounted in the harness ----

/** A 64² axial series with a bright block at the patient's left front, so a mirrored image shows. */
function leftMarkedSeries({ slices, description, seriesNumber, study }) {
  const series = uid();
  const value = (i, j) => (i >= 44 && i <= 56 && j >= 20 && j <= 30 ? 1000 : Math.hypot(i - 32, j - 32) < 28 ? 0 : -1000);
  return Array.from({ length: slices }, (_, k) => ({
    name: `${description}${k + 1}`,
    mimeType: 'application/dicom',
    buffer: volumeSlice({ size: 64, k, value, study, series, sop: uid(), description, seriesNumber }),
  }));
}

async function openWindow(page, harnessUrl, files, slices) {
  await page.setViewportSize({ width: 1200, height: 700 });
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clvApp.mountApp());
  await page.waitForSelector('input[data-testid=file-input]', { state: 'attached' });
  await page.setInputFiles('input[data-testid=file-input]', files);
  await page.waitForFunction((n) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === `Im 1/${n}`, slices, { timeout: 30000 });
  await page.getByRole('radio', { name: '1', exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('.cell').length === 1);
}

/**
 * What cell 0 shows: its camera (the world direction of the screen's right,
 * flips, rotation, zoom, image), the letters, the zoom read-out, and where the
 * bright block is drawn (its centre's x over the canvas width, and the lit share).
 */
function cellState(page) {
  return page.evaluate(() => {
    const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
    const vp = engine.getViewports().find((v) => v.id.startsWith('cell-') && v.element.closest('.cell[data-cell="0"]'));
    const cam = vp.getCamera();
    const p = vp.getViewPresentation();
    const c = [vp.canvas.clientWidth / 2, vp.canvas.clientHeight / 2];
    const a = vp.canvasToWorld(c);
    const b = vp.canvasToWorld([c[0] + 1, c[1]]);
    const probe = document.createElement('canvas');
    probe.width = vp.canvas.width;
    probe.height = vp.canvas.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(vp.canvas, 0, 0);
    const d = ctx.getImageData(0, 0, probe.width, probe.height).data;
    let sx = 0;
    let n = 0;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 10) lit++;
      if (d[i] > 240) {
        sx += (i / 4) % probe.width;
        n++;
      }
    }
    const cell = document.querySelector('.cell[data-cell="0"]');
    const r = b.map((v, i) => v - a[i]);
    const len = Math.hypot(...r);
    return {
      right: r.map((v) => Math.round(v / len) + 0),
      flipHorizontal: cam.flipHorizontal,
      flipVertical: cam.flipVertical,
      rotation: Math.round(p.rotation),
      zoom: Math.round(vp.getZoom() * 100) / 100,
      pan: p.pan.map((v) => Math.round(v * 100) / 100),
      index: vp.getCurrentImageIdIndex(),
      letters: [...cell.querySelectorAll('.marker')].map((m) => m.textContent).join(' '),
      readout: [...cell.querySelectorAll('.corner.br div')].map((e) => e.textContent).find((t) => t.startsWith('Zoom')),
      blockAt: n ? Math.round((100 * sx) / n / probe.width) : null,
      litShare: Math.round((100 * lit) / (d.length / 4)),
    };
  });
}

/** The cell's state once it has drawn the block (the engine draws on the next frame). */
async function drawnState(page) {
  await page.waitForFunction(() => {
    const c = document.querySelector('.cell[data-cell="0"] canvas');
    if (!c?.width) return false;
    const p = document.createElement('canvas');
    p.width = c.width;
    p.height = c.height;
    const ctx = p.getContext('2d');
    ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, p.width, p.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 240) return true;
    return false;
  }, null, { timeout: 10000 }).catch(() => {});
  return cellState(page);
}

const mprButton = (page) => page.locator('.tool-button', { hasText: /^MPR/ });
const planesShown = (page) =>
  page.waitForFunction(() => /^MPR · .* ภาพ$/.test(document.querySelector('.mpr-title')?.textContent ?? ''), null, { timeout: 30000 });
const gridBack = (page) => page.waitForFunction(() => !document.querySelector('.mpr-view') && !!document.querySelector('.cell[data-cell="0"] .im'), null, { timeout: 30000 });

tests.push(
  {
    name: 'leaving MPR, before or after the planes appear, puts the cell back as it was; Reset then shows the file’s own orientation',
    async run({ page, harnessUrl }) {
      await openWindow(page, harnessUrl, leftMarkedSeries({ slices: 40, description: 'AX', seriesNumber: 1, study: uid() }), 40);
      const fresh = await drawnState(page);
      // The patient's left is on the screen's right, where the block is drawn.
      assert.deepEqual([fresh.right, fresh.letters, fresh.flipHorizontal], [[1, 0, 0], 'A L P R', false]);
      assert.ok(fresh.blockAt > 55, `block on the right: ${fresh.blockAt}`);

      // A turned, flipped, zoomed and scrolled view with a window of its own.
      await page.keyboard.press('r');
      await page.keyboard.press('f');
      await page.locator('.cell[data-cell="0"] .viewport').hover();
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -40);
      await page.keyboard.up('Control');
      for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Digit1');
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 6/40');
      const shown = await drawnState(page);
      const windowText = () => page.evaluate(() => document.querySelector('.cell[data-cell="0"] .wl-line')?.textContent);
      const window = await windowText();
      assert.equal(window, 'W 80 · L 40');
      assert.deepEqual([shown.rotation % 180, shown.flipHorizontal, shown.index], [90, true, 5]);
      assert.ok(shown.zoom > 1.2, `zoomed: ${shown.zoom}`);

      for (const when of ['before the planes appear', 'after the planes appear']) {
        await mprButton(page).click();
        if (when === 'after the planes appear') await planesShown(page);
        else assert.equal(await page.locator('.grid').count(), 0, 'the grid is not rendered under MPR');
        await page.locator('button', { hasText: 'Exit MPR' }).click();
        await gridBack(page);
        await page.waitForFunction((z) => document.querySelector('.cell[data-cell="0"] .corner.br')?.textContent.includes(z), shown.readout);
        assert.deepEqual(await drawnState(page), shown, `the cell as it was, ${when}`);
        assert.equal(await windowText(), window);
      }

      await page.keyboard.press('Home');
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .marker.right')?.textContent === 'L');
      const reset = await drawnState(page);
      assert.deepEqual([reset.right, reset.letters, reset.flipHorizontal, reset.rotation, reset.zoom], [[1, 0, 0], 'A L P R', false, 0, 1]);
      assert.equal(reset.readout, fresh.readout);
      assert.ok(reset.blockAt > 55 && reset.litShare > 20, `drawn, block on the right: ${JSON.stringify(reset)}`);

      // A quick second press on the toolbar's button leaves too, and Reset still gives the file's view.
      await mprButton(page).click();
      await mprButton(page).click();
      await gridBack(page);
      await page.keyboard.press('Home');
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 6/40');
      const again = await drawnState(page);
      assert.deepEqual([again.right, again.letters, again.zoom], [[1, 0, 0], 'A L P R', 1]);
      assert.ok(again.blockAt > 55 && again.litShare > 20, `not black, not mirrored: ${JSON.stringify(again)}`);
    },
  },
  {
    name: 'under MPR the series keys change nothing; a series change cancels the drawing and clears the selection',
    async run({ page, harnessUrl }) {
      const study = uid();
      const files = [...leftMarkedSeries({ slices: 6, description: 'ONE', seriesNumber: 1, study }), ...leftMarkedSeries({ slices: 6, description: 'TWO', seriesNumber: 2, study })];
      await openWindow(page, harnessUrl, files, 6);
      const seriesLine = () => page.evaluate(() => document.querySelector('.cell[data-cell="0"] .corner.tr')?.textContent ?? '');
      assert.match(await seriesLine(), /#1 ONE/);
      // While the volume builds, the toolbar's button and each plane say so.
      await page.evaluate(() => {
        window.__building = [];
        new MutationObserver(() => {
          const button = [...document.querySelectorAll('.tool-button')].find((b) => /^MPR/.test(b.textContent));
          window.__building.push(`${button?.textContent}|${button?.getAttribute('aria-busy')}|${document.querySelectorAll('.mpr-building').length}`);
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await mprButton(page).click();
      await planesShown(page);
      const building = await page.evaluate(() => window.__building);
      assert.ok(building.includes('MPR…|true|3'), `building shown: ${[...new Set(building)].join(' ')}`);
      assert.equal(building.at(-1), 'MPR|false|0');
      const cellsUnderMpr = await page.evaluate(() =>
        window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().filter((v) => v.id.startsWith('cell-')).length,
      );
      assert.equal(cellsUnderMpr, 0, 'no cell viewport while MPR is shown');
      await page.keyboard.press('ArrowRight');
      await page.locator('button', { hasText: 'Exit MPR' }).click();
      await gridBack(page);
      assert.match(await seriesLine(), /#1 ONE/, 'the arrow under MPR changed no series');

      // A drawn length, selected; then a length being drawn when → brings the next series.
      await page.keyboard.press('l');
      const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
      const drag = async (y, end = true) => {
        await page.mouse.move(box.x + box.width / 2 - 80, box.y + y);
        await page.mouse.down();
        for (let s = 1; s <= 8; s++) await page.mouse.move(box.x + box.width / 2 - 80 + s * 20, box.y + y);
        if (end) await page.mouse.up();
      };
      await drag(100);
      await page.waitForFunction(() => window.clv.tools.annotation.state.getAllAnnotations().length === 1);
      await page.evaluate(() => {
        const a = window.clv.tools.annotation.state.getAllAnnotations()[0];
        window.clv.tools.annotation.selection.setAnnotationSelected(a.annotationUID, true);
      });
      await drag(200, false);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => /#2 TWO/.test(document.querySelector('.cell[data-cell="0"] .corner.tr')?.textContent ?? ''));
      await page.mouse.move(box.x + box.width / 2 + 120, box.y + 260);
      await page.mouse.up();
      // Cancelled where it was when the series changed: the later moves did not reach it.
      const end = await page.evaluate(() => {
        const engine = window.clv.cornerstone.getRenderingEngine('clv-engine');
        const vp = engine.getViewports().find((v) => v.id.startsWith('cell-'));
        const drawn = window.clv.tools.annotation.state.getAllAnnotations().filter((a) => a.metadata.toolName === 'Length');
        return drawn.length === 2 ? vp.worldToCanvas(drawn[1].data.handles.points[1]).map(Math.round) : drawn.length;
      });
      assert.deepEqual(end, [Math.round(box.width / 2 + 80), 200], 'the length being drawn ended at the series change');
      assert.equal(await page.evaluate(() => window.clv.tools.annotation.selection.getAnnotationsSelectedCount()), 0);
    },
  },
  {
    name: 'a cancelled PACS download before MPR stays hidden; a failed one starts no MPR',
    async run({ page, harnessUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      const out = await page.evaluate(async () => {
        const c = window.clv;
        const s = c.makeViewerState(new Proxy({}, { get: () => () => {} }), c.initialModel(c.layoutFor(1, 1)));
        const series = { key: 'pacs-ct', number: 1, description: 'CT', modality: 'CT', thickness: 1, imageIds: [1, 2, 3, 4, 5].map((i) => `pacs:1.2.3.${i}`) };
        s.setPatients([{ key: '1.2.3', series: [series], reports: [] }], []);
        s.setModel((m) => ({ ...m, cells: [series] }));
        const ops = c.makeCommandOps(s);
        let download = null;
        c.setViewerHooks({ downloadSeriesFirst: (ids, progress) => new Promise((resolve, reject) => (download = { progress, resolve, reject })) });
        const seen = {};
        // Cancel as the overlay's button does; the downloads go on and report progress.
        const first = ops.enterMpr();
        download.progress(1, 5);
        seen.shown = s.ui.mprPreload;
        s.mprPreloadCancelled = true;
        s.setUi({ mprPreload: null });
        download.progress(2, 5);
        seen.afterCancel = s.ui.mprPreload;
        download.resolve(null);
        await first;
        seen.mprAfterCancel = s.ui.mpr;
        // A download that fails as a whole.
        const second = ops.enterMpr();
        download.reject(new Error('ไม่มีเครือข่าย'));
        await second;
        seen.mprAfterFailure = s.ui.mpr;
        seen.status = s.status;
        return seen;
      });
      assert.deepEqual(out, {
        shown: { done: 1, total: 5 },
        afterCancel: null,
        mprAfterCancel: null,
        mprAfterFailure: null,
        status: 'ทำ MPR ไม่ได้: โหลดจาก PACS ไม่สำเร็จ 5 ภาพ (ลองใหม่ได้)',
      });
    },
  },
);

/** Lit pixels (red above 240) of a canvas, and the canvas's size; the mark draws white, the body grey. */
function whitePixels(page, selector) {
  return page.evaluate((sel) => {
    const c = document.querySelector(sel);
    const p = document.createElement('canvas');
    p.width = c.width;
    p.height = c.height;
    const ctx = p.getContext('2d');
    ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, p.width, p.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 240) n++;
    return n;
  }, selector);
}

const planeText = (page, key) => page.evaluate((k) => document.querySelector(`[data-plane="${k}"] .mpr-bottom-left div`)?.textContent ?? '', key);
const twoFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Wheels the plane one slice at a time until it reads `want`; answers the texts it passed. */
async function scrollPlaneTo(page, key, want, limit) {
  const box = await page.locator(`[data-plane="${key}"] .mpr-viewport`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const seen = [await planeText(page, key)];
  for (const dy of [100, -100]) {
    for (let i = 0; i < limit && seen.at(-1) !== want; i++) {
      const before = seen.at(-1);
      await page.mouse.wheel(0, dy);
      await page.waitForFunction(([k, t]) => document.querySelector(`[data-plane="${k}"] .mpr-bottom-left div`)?.textContent !== t, [key, before], { timeout: 3000 }).catch(() => {});
      const now = await planeText(page, key);
      seen.push(now);
      if (now === before) break; // the end of the volume
    }
  }
  return seen;
}

tests.push({
  name: 'the axial plane numbers its slices as the stack does, ascending and descending; the other planes count from the back and the right',
  async run({ page, harnessUrl, fixtures }) {
    const { slices, instance } = MARKED;
    const wrong = [];
    for (const order of ['ascending', 'descending']) {
      const dir = path.join(fixtures, `marked-${order}`);
      await openWindow(page, harnessUrl, fs.readdirSync(dir).map((f) => path.join(dir, f)), slices);
      // The stack's number of the marked instance, and its mark on the screen there.
      const k = await page.evaluate((n) => {
        const vp = window.clv.cornerstone.getRenderingEngine('clv-engine').getViewports().find((v) => v.id.startsWith('cell-'));
        return vp.getImageIds().findIndex((id) => window.clv.cornerstone.metaData.get('instance', id)?.InstanceNumber === n) + 1;
      }, instance);
      await page.locator('.cell[data-cell="0"] .viewport').hover();
      for (let i = 1; i < k; i++) await page.keyboard.press('ArrowDown');
      const stackIm = `Im ${k}/${slices}`;
      await page.waitForFunction((t) => document.querySelector('.cell[data-cell="0"] .im')?.textContent === t, stackIm);
      await twoFrames(page);
      assert.ok((await whitePixels(page, '.cell[data-cell="0"] canvas')) > 100, `${order}: the stack shows the mark at ${stackIm}`);

      await mprButton(page).click();
      await planesShown(page);
      await page.waitForFunction(() => {
        const v = window.clv.cornerstone.cache.getVolumes()[0];
        return v?.loadStatus?.loaded;
      }, null, { timeout: 30000 });
      const passed = await scrollPlaneTo(page, 'axial', stackIm, slices + 2);
      await twoFrames(page);
      const onMark = await whitePixels(page, '[data-plane="axial"] canvas');
      const beside = await scrollPlaneTo(page, 'axial', `Im ${k + 1}/${slices}`, slices + 2);
      await twoFrames(page);
      const next = await whitePixels(page, '[data-plane="axial"] canvas');
      if (!(passed.at(-1) === stackIm && onMark > 100 && beside.at(-1) === `Im ${k + 1}/${slices}` && next === 0)) {
        wrong.push(`${order}: the axial plane read ${passed.join(' → ')} with ${onMark} white pixels, then ${beside.at(-1)} with ${next}`);
      }
      // Coronal and sagittal count the volume's own slices, Im 1 at the back and at the patient's right.
      for (const [key, axis, first, sign] of [['coronal', 1, 'back', -1], ['sagittal', 0, 'right', 1]]) {
        const count = await page.evaluate((id) => window.clv.cornerstone.getRenderingEngine('clv-engine').getViewport(id).getNumberOfSlices(), `mpr-${key}`);
        const at = [];
        for (const n of [1, count]) {
          const read = await scrollPlaneTo(page, key, `Im ${n}/${count}`, count + 2);
          at.push(read.at(-1) === `Im ${n}/${count}` ? await page.evaluate(([id, a]) => window.clv.cornerstone.getRenderingEngine('clv-engine').getViewport(id).getCamera().focalPoint[a], [`mpr-${key}`, axis]) : NaN);
        }
        if (!(sign * (at[1] - at[0]) > 0)) wrong.push(`${order}: ${key} Im 1 is not at the ${first}: ${at}`);
      }
      await page.locator('button', { hasText: 'Exit MPR' }).click();
      await gridBack(page);
    }
    assert.deepEqual(wrong, []);
  },
});
