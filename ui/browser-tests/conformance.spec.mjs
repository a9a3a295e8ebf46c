// The page's decoding against DCMTK and GDCM, one row per real-world class:
// pixel values compared value by value (exactly for lossless syntaxes, within a
// tolerance for lossy ones), names against dcmdump +U8, and files the page
// cannot show refused at registration. Files from other encoders are held to
// the reference's drawn picture as well: the viewport's canvas at image pixels.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { buildConformanceFixtures } from './conformance-fixtures.mjs';
import { buildEncoderFixtures } from './encoder-fixtures.mjs';

let cases = [];
let encoderCases = [];

export async function setup({ fixtures }) {
  cases = buildConformanceFixtures(fixtures);
  encoderCases = buildEncoderFixtures(path.join(fixtures, 'encoders')).map((c) => ({ ...c, file: `encoders/${c.file}` }));
}

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clv.initImaging());
}

/** Registers the file and loads every frame; what the viewer would be given. */
function decodeInPage(page, url, draw) {
  return page.evaluate(
    async ({ url, draw }) => {
      const data = await window.clv.fetchBytes(url);
      const r = await window.clv.registerDicomFile({ data }, () => true);
      if (!r || typeof r !== 'object') return { refused: String(r) };
      const frames = [];
      let minMax = null;
      for (const id of r.imageIds) {
        try {
          const image = await window.clv.imageLoader.loadAndCacheImage(id);
          const px = image.getPixelData();
          frames.push({ rows: image.rows, columns: image.columns, color: image.color, values: Array.from(px) });
          minMax ??= [image.minPixelValue, image.maxPixelValue];
        } catch (e) {
          frames.push({ error: String(e?.error ?? e?.message ?? e) });
        }
      }
      // Whatever the page did to decode it, the export is the file as read.
      const exported = (await window.clv.sha256(window.clv.fileBytesForExport(r.imageIds[0]))) === (await window.clv.sha256(data));
      const natural = window.clv.metaData.get('naturalized', r.imageIds[0]);
      const pn = (Array.isArray(natural.PatientName) ? natural.PatientName[0] : natural.PatientName) ?? {};
      const name =
        typeof pn === 'string'
          ? pn
          : [pn.Alphabetic ?? '', pn.Ideographic ?? '', pn.Phonetic ?? ''].join('=').replace(/=+$/, '');
      let stats = null;
      if (draw) {
        await window.clv.show(r.imageIds);
        stats = window.clv.canvasStats();
      }
      return { frames, minMax, patientName: r.patientName, name, stats, exported, imageIds: r.imageIds };
    },
    { url, draw },
  );
}

const hash = (values) => crypto.createHash('sha256').update(Buffer.from(Float64Array.from(values).buffer)).digest('hex');

function maxDiff(a, b) {
  let m = 0;
  for (let i = 0; i < a.length; i++) m = Math.max(m, Math.abs(a[i] - b[i]));
  return m;
}

/** The display text of a name: its first non-empty group with carets as spaces. */
function displayName(full) {
  const group = full.split('=').find((g) => g !== '') ?? '';
  return group.replace(/\^+/g, ' ').trim();
}

function check(c, out) {
  if (c.refused) {
    assert.ok(out.refused !== undefined, `${c.klass}: registered, should be refused (${JSON.stringify(out.frames?.[0] ?? {}).slice(0, 120)})`);
    return;
  }
  if (out.refused === undefined) assert.ok(out.exported, `${c.klass}: the export differs from the file as read`);
  if (c.name !== undefined) {
    assert.ok(!out.refused, `${c.klass}: refused`);
    // dcmdump keeps a trailing empty group ("...="); the groups themselves must match.
    const want = c.name.replace(/=+$/, '');
    if (c.by) assert.equal(out.name, want, `${c.klass}: name groups ${JSON.stringify(out.name)} against ${c.by} ${JSON.stringify(want)}`);
    assert.equal(out.patientName, displayName(want), `${c.klass}: displayed name ${JSON.stringify(out.patientName)}`);
    return;
  }
  if (out.refused !== undefined) {
    if (c.refusedOk) return;
    assert.fail(`${c.klass}: refused (${out.refused})`);
  }
  assert.equal(out.frames.length, c.frames.length, `${c.klass}: ${out.frames.length} frames for ${c.frames.length}`);
  c.frames.forEach((ref, k) => {
    const f = out.frames[k];
    assert.ok(!f.error, `${c.klass}: frame ${k + 1} failed to load: ${f.error}`);
    const want = c.scale ? ref.map((v) => v * c.scale) : ref;
    assert.equal(f.values.length, want.length, `${c.klass}: frame ${k + 1} has ${f.values.length} values for ${want.length}`);
    if (c.exact && !c.scale) {
      if (hash(f.values) !== hash(want)) {
        const i = f.values.findIndex((v, j) => v !== want[j]);
        assert.fail(`${c.klass}: frame ${k + 1} differs first at ${i}: page ${f.values[i]}, reference ${want[i]}`);
      }
    } else {
      // Scaled values (dose) are floats: a relative tolerance of float precision.
      const d = c.scale ? maxDiff(f.values.map((v, i) => (v - want[i]) / Math.max(1, Math.abs(want[i]))), new Array(want.length).fill(0)) : maxDiff(f.values, want);
      const tol = c.scale ? 1e-6 : c.tolerance;
      assert.ok(d <= tol, `${c.klass}: frame ${k + 1} differs by up to ${d} (allowed ${tol})`);
    }
  });
  if (c.others) {
    for (const [who, ref] of Object.entries(c.others)) {
      const d = maxDiff(out.frames[0].values, ref);
      assert.ok(d <= c.tolerance, `${c.klass}: against ${who} differs by up to ${d}`);
    }
  }
  if (c.minMax) assert.deepEqual(out.minMax, c.minMax, `${c.klass}: min/max of the stored pixels only`);
  if (c.drawn) assert.ok(out.stats.nonBlack > 100 && out.stats.distinct > 1, `${c.klass}: drawn ${JSON.stringify(out.stats)}`);
}

/** The most points compared per picture. */
const MOST_POINTS = 400;
/** Levels a drawn channel may differ from the reference's rendering. */
const DRAWN_TOLERANCE = 2;

/** The harness viewport's side in CSS pixels. */
const VIEWPORT = 256;

/**
 * Image pixels [column, row] whose drawn pixel is theirs alone: with nearest
 * interpolation any pixel of an image drawn at least twice its size; of a
 * smaller-drawn image, those whose neighbourhood is one value in the reference
 * picture. Spread over the picture.
 */
function uniformPoints(reference, rows, columns, samples) {
  const scale = VIEWPORT / Math.max(rows, columns);
  const radius = scale >= 2 ? 0 : Math.ceil(1 / scale) + 1;
  const at = (c, r) => reference.slice((r * columns + c) * samples, (r * columns + c + 1) * samples).join();
  const found = [];
  for (let r = radius; r < rows - radius; r++) {
    for (let c = radius; c < columns - radius; c++) {
      const v = at(c, r);
      let same = true;
      for (let dr = -radius; same && dr <= radius; dr++) for (let dc = -radius; same && dc <= radius; dc++) same = at(c + dc, r + dr) === v;
      if (same) found.push([c, r]);
    }
  }
  const stride = Math.max(1, Math.ceil(found.length / MOST_POINTS));
  return found.filter((_, i) => i % stride === 0);
}

/** Draws the case's frame in the viewport and compares the canvas with the reference's picture. */
async function checkPicture(page, c, out) {
  const { frame, window, reference } = c.picture;
  const { rows, columns } = out.frames[frame];
  const samples = c.color ? 3 : 1;
  assert.equal(reference.length, rows * columns * samples, `${c.klass}: reference picture of ${reference.length} samples`);
  const points = uniformPoints(reference, rows, columns, samples);
  const expected = points.map(([x, y]) => reference.slice((y * columns + x) * samples, (y * columns + x + 1) * samples));
  assert.ok(new Set(expected.map(String)).size >= 2, `${c.klass}: the compared points hold one value only`);
  const got = await page.evaluate(
    async ({ ids, frame, points, voi }) => {
      const vp = await window.clv.show(ids, frame);
      return window.clv.drawnAt(vp, points, voi);
    },
    { ids: out.imageIds, frame, points, voi: window },
  );
  const wrong = [];
  points.forEach(([x, y], i) => {
    const want = samples === 1 ? [expected[i][0], expected[i][0], expected[i][0]] : expected[i];
    if (want.some((v, k) => Math.abs(v - got.rgb[i][k]) > DRAWN_TOLERANCE)) wrong.push(`(${x},${y}) drawn ${got.rgb[i]} for ${want}`);
  });
  assert.ok(wrong.length === 0, `${c.klass}: frame ${frame + 1} drawn wrong at ${wrong.length} of ${points.length} points, first ${wrong[0]} (voi ${JSON.stringify(got.voi)}, invert ${got.invert})`);
}

export const tests = [
  {
    name: 'every real-world class decodes as DCMTK and GDCM read it, or is refused',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const failures = [];
      for (const c of cases) {
        const out = await decodeInPage(page, `${fixtureUrl}/${c.file}`, !!c.drawn);
        try {
          check(c, out);
        } catch (e) {
          failures.push(e.message.split('\n')[0]);
        }
      }
      assert.ok(failures.length === 0, `${failures.length} of ${cases.length} classes wrong:\n${failures.join('\n')}`);
    },
  },
  {
    name: 'files from other encoders show the references\' values and are drawn as DCMTK draws them',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const failures = [];
      for (const c of encoderCases) {
        const out = await decodeInPage(page, `${fixtureUrl}/${c.file}`, false);
        try {
          check(c, out);
          await checkPicture(page, c, out);
        } catch (e) {
          failures.push(e.message.split('\n')[0]);
        }
        await page.evaluate(() => window.clv.forgetAllImages());
      }
      assert.ok(failures.length === 0, `${failures.length} of ${encoderCases.length} classes wrong:\n${failures.join('\n')}`);
    },
  },
];
