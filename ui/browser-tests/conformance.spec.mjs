// The page's decoding against DCMTK and GDCM, one row per real-world class:
// pixel values compared value by value (exactly for lossless syntaxes, within a
// tolerance for lossy ones), names against dcmdump +U8, and files the page
// cannot show refused at registration.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { buildConformanceFixtures } from './conformance-fixtures.mjs';

let cases = [];

export async function setup({ fixtures }) {
  cases = buildConformanceFixtures(fixtures);
}

export async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => window.clv.initImaging());
}

/** Registers the file and loads every frame; what the viewer would be given. */
export function decodeInPage(page, url, draw) {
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

export function check(c, out) {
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
];
