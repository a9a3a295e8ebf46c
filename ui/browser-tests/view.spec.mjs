// View operations, overlay planes, image planes and the in-window links on
// cornerstone3D's real viewports and metadata, with generated DICOM files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

function put(fixtures, name, bytes) {
  fs.writeFileSync(path.join(fixtures, name), bytes);
}

export async function setup({ fixtures }) {
  // MONOCHROME1 with an overlay over its top-left quarter: the overlay must show white, that is the lowest value.
  const bits = new Uint8Array((64 * 64) / 8);
  for (let r = 0; r < 32; r++) for (let c = 0; c < 32; c++) bits[(r * 64 + c) >> 3] |= 1 << ((r * 64 + c) & 7);
  const px = new Int16Array(64 * 64).fill(300);
  px[64 * 64 - 1] = 900;
  px[64 * 64 - 2] = 100;
  put(
    fixtures,
    'mono1-overlay.dcm',
    ctSlice({
      photometric: 'MONOCHROME1',
      pixels: px,
      extra: [
        [0x60000010, 'US', 64],
        [0x60000011, 'US', 64],
        [0x60000100, 'US', 1],
        [0x60003000, 'OW', bits],
      ],
    }),
  );
  const study = uid();
  const flat = uid();
  for (let i = 0; i < 5; i++) {
    put(fixtures, `flat-${i}.dcm`, ctSlice({ studyUid: study, seriesUid: flat, instanceNumber: i + 1, modality: 'US', position: null, orientation: null }));
  }
  const axial = uid();
  for (let i = 0; i < 4; i++) {
    put(fixtures, `axial-${i}.dcm`, ctSlice({ studyUid: study, seriesUid: axial, instanceNumber: i + 1, position: [0, 0, i * 2] }));
  }
  const other = uid();
  for (let i = 0; i < 4; i++) {
    put(
      fixtures,
      `other-${i}.dcm`,
      ctSlice({ studyUid: uid(), seriesUid: other, instanceNumber: i + 1, position: [0, 0, i * 2], extra: [[0x00200052, 'UI', '1.2.3.999']] }),
    );
  }
}

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
}

/** Registers fixture files in the page; answers their image ids in file order. */
async function register(page, fixtureUrl, names) {
  return page.evaluate(
    async ({ url, names }) => {
      const ids = [];
      for (const n of names) {
        const data = await window.clv.fetchBytes(`${url}/${n}`);
        const r = await window.clv.registerDicomFile({ data }, () => true);
        ids.push(...r.imageIds);
      }
      return ids;
    },
    { url: fixtureUrl, names },
  );
}

export const tests = [
  {
    name: 'an overlay on a MONOCHROME1 image is burnt in with the value that displays brightest',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const [id] = await register(page, fixtureUrl, ['mono1-overlay.dcm']);
      const out = await page.evaluate(async (imageId) => {
        const image = await window.clv.imageLoader.loadAndCacheImage(imageId);
        const px = image.getPixelData();
        return { invert: image.invert, min: image.minPixelValue, covered: px[0], free: px[63 * 64] };
      }, id);
      assert.equal(out.invert, true);
      assert.equal(out.covered, out.min, JSON.stringify(out));
      assert.equal(out.free, 300);
    },
  },
  {
    name: 'images without planes of their own have none, stay one stack, and the defaults never count',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const flat = await register(page, fixtureUrl, [0, 1, 2, 3, 4].map((i) => `flat-${i}.dcm`));
      const axial = await register(page, fixtureUrl, [0, 1, 2, 3].map((i) => `axial-${i}.dcm`));
      const out = await page.evaluate(
        ({ flat, axial }) => {
          const { filePlane, metaData } = window.clv;
          const records = [...flat, ...axial].map((id) => {
            const n = metaData.get('naturalized', id);
            return {
              sopUID: n.SOPInstanceUID,
              imageIds: [id],
              instanceNumber: Number(n.InstanceNumber),
              studyUID: n.StudyInstanceUID,
              studyDate: '',
              studyTime: '',
              studyDescription: '',
              seriesUID: n.SeriesInstanceUID,
              seriesNumber: 1,
              seriesDescription: '',
              sliceThickness: 0,
              modality: n.Modality,
              patientName: '',
              patientId: '',
              patientSex: '',
              patientAge: '',
              patientBirthDate: '',
            };
          });
          const [study] = window.clv.groupStudies(records, []);
          return {
            defaults: metaData.get('imagePlaneModule', flat[0]).imagePositionPatient,
            flatPlane: filePlane(flat[0]) ?? null,
            axialPlane: filePlane(axial[2]),
            stacks: study.series.map((s) => s.imageIds.length).sort(),
          };
        },
        { flat, axial },
      );
      assert.deepEqual(out.defaults, [0, 0, 0], 'cornerstone3D fills in a default position');
      assert.equal(out.flatPlane, null);
      assert.deepEqual(out.axialPlane.imagePositionPatient, [0, 0, 4]);
      assert.deepEqual(out.stacks, [4, 5]);
    },
  },
  {
    name: 'invert, rotate, flip, filters, one-to-one and reset act on the viewport; a length drag draws a measurement',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const ids = await register(page, fixtureUrl, [0, 1, 2, 3].map((i) => `axial-${i}.dcm`));
      const out = await page.evaluate(async (imageIds) => {
        const { view, viewports, tools } = window.clv;
        const vp = viewports.enableViewport(document.getElementById('vp'), 'vp-ops');
        await viewports.showStack(vp, imageIds);
        const state = () => {
          const p = vp.getViewPresentation();
          return { invert: !!vp.getProperties().invert, rotation: Math.round(p.rotation), flipH: !!p.flipHorizontal, filter: view.filterOf(vp) };
        };
        const steps = {};
        view.toggleInvert(vp);
        view.rotateBy(vp, 90);
        view.rotateBy(vp, -180);
        steps.rotated = state().rotation;
        view.flip(vp, 'h');
        view.setFilter(vp, 'smooth2');
        steps.changed = state();
        view.flip(vp, 'h');
        steps.unflipped = state().flipH;
        view.setFilter(vp, 'sharpen');
        steps.sharpen = view.filterOf(vp);
        view.resetView(vp);
        steps.reset = state();
        view.oneToOne(vp);
        steps.devicePixels = view.devicePixelsPerImagePixel(vp);
        // A length drag: nothing within 3 px of the press, then a Length measurement that follows the pointer.
        const drag = view.startDragAction(vp, 'length', [40, 40]);
        drag.move([41, 41], 1, 1);
        steps.beforeStart = tools.annotation.state.getAnnotations('Length', vp.element)?.length ?? 0;
        drag.move([80, 40], 39, -1);
        drag.move([120, 40], 40, 0);
        drag.end();
        const drawn = tools.annotation.state.getAnnotations('Length', vp.element) ?? [];
        const pts = drawn[0]?.data.handles.points.map((p) => vp.worldToCanvas(p).map(Math.round));
        steps.drawn = { count: drawn.length, points: pts };
        steps.none = view.startDragAction(vp, 'none', [0, 0]);
        return steps;
      }, ids);
      assert.equal(out.rotated, 270);
      assert.deepEqual({ ...out.changed, rotation: undefined }, { invert: true, rotation: undefined, flipH: true, filter: 'smooth2' });
      assert.equal(out.unflipped, false);
      assert.equal(out.sharpen, 'sharpen');
      assert.deepEqual(out.reset, { invert: false, rotation: 0, flipH: false, filter: 'none' });
      assert.ok(Math.abs(out.devicePixels - 1) < 0.01, `one image pixel per device pixel: ${out.devicePixels}`);
      assert.equal(out.beforeStart, 0);
      assert.deepEqual(out.drawn, { count: 1, points: [[40, 40], [120, 40]] });
      assert.equal(out.none, null);
    },
  },
  {
    name: 'linking the cells clears stale spatial registrations and registers stacks of another frame of reference',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const a = await register(page, fixtureUrl, [0, 1, 2, 3].map((i) => `axial-${i}.dcm`));
      const b = await register(page, fixtureUrl, [0, 1, 2, 3].map((i) => `other-${i}.dcm`));
      const out = await page.evaluate(
        async ({ a, b }) => {
          const { viewports, cornerstone } = window.clv;
          const host = document.getElementById('vp');
          const el = () => {
            const d = document.createElement('div');
            d.style.cssText = 'width:128px;height:128px;position:relative';
            host.appendChild(d);
            return d;
          };
          const v1 = viewports.enableViewport(el(), 'link-1');
          const v2 = viewports.enableViewport(el(), 'link-2');
          await viewports.showStack(v1, a);
          await viewports.showStack(v2, a);
          const reg = cornerstone.utilities.spatialRegistrationMetadataProvider;
          // A registration left from an earlier series in the second cell.
          reg.add(['link-1', 'link-2'], [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500, 0, 0, 1]);
          viewports.linkViewports(['link-1', 'link-2'], true, false);
          const sameFrame = reg.get('spatialRegistrationModule', 'link-1', 'link-2') ?? null;
          await viewports.showStack(v2, b);
          viewports.linkViewports(['link-1', 'link-2'], true, false);
          const otherFrame = reg.get('spatialRegistrationModule', 'link-1', 'link-2') ?? reg.get('spatialRegistrationModule', 'link-2', 'link-1');
          return { sameFrame, otherFrame: otherFrame ? Array.from(otherFrame).map((x) => Math.round(x)) : null };
        },
        { a, b },
      );
      assert.equal(out.sameFrame, null, 'the stale registration is gone');
      // The second stack's slices sit at the same positions: a translation of zero.
      assert.deepEqual(out.otherFrame, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
    },
  },
  {
    name: 'outside the application a saved file, a blob or bytes, is offered as a download under its name',
    async run({ page, harnessUrl }) {
      await open(page, harnessUrl);
      for (const asBytes of [false, true]) {
        const [download, saved] = await Promise.all([
          page.waitForEvent('download'),
          page.evaluate((asBytes) => {
            const bytes = new Uint8Array([1, 2, 3]);
            return window.clv.saveFileAs('x.dcm', asBytes ? bytes : new Blob([bytes]), { name: 'DICOM', extensions: ['dcm'] });
          }, asBytes),
        ]);
        assert.equal(saved, true);
        assert.equal(download.suggestedFilename(), 'x.dcm');
        assert.deepEqual([...fs.readFileSync(await download.path())], [1, 2, 3], asBytes ? 'bytes' : 'blob');
      }
    },
  },
];
