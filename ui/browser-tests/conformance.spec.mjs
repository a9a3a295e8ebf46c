// The page's decoding against DCMTK and GDCM, one row per real-world class:
// pixel values compared value by value (exactly for lossless syntaxes, within a
// tolerance for lossy ones), names against dcmdump +U8, and files the page
// cannot show refused at registration.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { buildConformanceFixtures } from './conformance-fixtures.mjs';
import { BLOCK, SIDE, buildLutFixtures } from './lut-fixtures.mjs';
import { buildColourFixtures } from './colour-fixtures.mjs';
import { buildCorpusFixtures } from './corpus-fixtures.mjs';
import { launch } from './harness.mjs';

let cases = [];
let lutCases = [];
let corpusCases = [];

export async function setup({ fixtures }) {
  cases = [...buildConformanceFixtures(fixtures), ...buildColourFixtures(fixtures)];
  lutCases = buildLutFixtures(fixtures);
  corpusCases = buildCorpusFixtures(fixtures);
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
          // A load that never settles is a fault of its own, not a wait.
          const never = new Promise((_, fail) => setTimeout(() => fail(new Error('the load never settled')), 30_000));
          const image = await Promise.race([window.clv.imageLoader.loadAndCacheImage(id), never]);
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
      // A frame that did not load has no picture to wait for.
      if (draw && frames.every((f) => !f.error)) {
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
  if (c.failsWith) {
    const error = out.frames[0]?.error ?? '(loaded)';
    assert.match(error, c.failsWith, `${c.klass}: ${error}`);
    return;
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
      assert.ok(d <= (c.othersTolerance ?? c.tolerance), `${c.klass}: against ${who} differs by up to ${d}`);
    }
  }
  if (c.minMax) assert.deepEqual(out.minMax, c.minMax, `${c.klass}: min/max of the stored pixels only`);
  if (c.drawn) assert.ok(out.stats.nonBlack > 100 && out.stats.distinct > 1, `${c.klass}: drawn ${JSON.stringify(out.stats)}`);
}

/**
 * A file shown in a stack viewport of the page's tools, as the viewer shows it:
 * the grey drawn at each block's centre, the value the loaded image holds
 * there, and the texts of probes put on some blocks.
 */
function drawInPage(page, url, sop, blocks, window_) {
  return page.evaluate(
    async ({ url, sop, blocks, side, block, window_ }) => {
      const { clv, clvMeasure } = window;
      const centre = (k) => [(k % (side / block)) * block + (block - 1) / 2, Math.floor(k / (side / block)) * block + (block - 1) / 2];
      // Stored measurements come back when their file registers.
      const annotations = blocks.map((k) => ({ toolName: 'Probe', points: [centre(k)] }));
      localStorage.setItem(`clv.measure:${sop}`, JSON.stringify({ v: 1, frames: { 1: { annotations } } }));
      const r = await clv.registerDicomFile({ data: await clv.fetchBytes(url) }, () => true);
      if (!r || typeof r !== 'object') return { refused: String(r) };
      const vp = await clvMeasure.view(r.imageIds);
      await clvMeasure.settle();
      const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const sample = () => {
        const { data, width } = clv.viewportPixels();
        return Array.from({ length: (side / block) ** 2 }, (_, k) => {
          const p = vp.worldToCanvas(clv.cornerstone.utilities.imageToWorldCoords(r.imageIds[0], centre(k)));
          return data[(Math.round(p[1]) * width + Math.round(p[0])) * 4];
        });
      };
      await frames();
      // An image that failed to load leaves the viewport empty.
      if (!vp.getCornerstoneImage()) return { refused: 'nothing shown' };
      const drawn = sample();
      const values = vp.getCornerstoneImage().getPixelData();
      const held = Array.from({ length: (side / block) ** 2 }, (_, k) => values[Math.round(centre(k)[1]) * side + Math.round(centre(k)[0])]);
      const out = { drawn, held, texts: clvMeasure.texts() };
      if (window_) {
        // A window chosen over the table, then Reset, which brings the table back.
        clv.view.applyWindow(vp, window_[1], window_[0]);
        await frames();
        out.windowed = sample();
        clv.view.resetView(vp);
        await frames();
        out.reset = sample();
      }
      return out;
    },
    { url, sop, blocks, side: SIDE, block: BLOCK, window_ },
  );
}

const worst = (a, b) => a.reduce((m, v, i) => (Math.abs(v - b[i]) > m.d ? { d: Math.abs(v - b[i]), at: i } : m), { d: 0, at: -1 });

/** Every lookup-table class drawn and probed in the page; answers what is wrong. */
async function lutFailures(page, harnessUrl, fixtureUrl) {
  await open(page, harnessUrl);
  const failures = [];
  // Blocks at the dark end, the middle and the bright end.
  const blocks = [1, 128, 254];
  for (const c of lutCases) {
    const sop = await page.evaluate(async (url) => {
      const h = window.clv.readHeaderInfo(new Uint8Array(await window.clv.fetchBytes(url)));
      return h?.sopUID ?? '';
    }, `${fixtureUrl}/${c.file}`);
    const out = await drawInPage(page, `${fixtureUrl}/${c.file}`, sop, blocks, c.window);
    if (out.refused !== undefined) {
      failures.push(`${c.klass}: refused (${out.refused})`);
      continue;
    }
    // The display is 8 bits: the page and DCMTK may round a value on a level's edge to either side.
    const w = worst(out.drawn, c.drawn);
    if (w.d > 1) failures.push(`${c.klass}: block ${w.at} drawn ${out.drawn[w.at]}, dcmj2pnm ${c.drawn[w.at]} (${c.options.join(' ')})`);
    for (const [step, shown, ref] of [['its window', out.windowed, c.windowDrawn], ['Reset', out.reset, c.drawn]].filter(([, shown]) => shown)) {
      const d = worst(shown, ref);
      if (d.d > 1) failures.push(`${c.klass}: after ${step} block ${d.at} drawn ${shown[d.at]}, dcmj2pnm ${ref[d.at]}`);
    }
    if (!c.values) continue;
    for (const [who, ref] of [['DCMTK', c.dcmtk], ['pydicom', c.pydicom]].filter(([, ref]) => ref)) {
      const v = worst(out.held, ref);
      if (v.d > 0) failures.push(`${c.klass}: block ${v.at} holds ${out.held[v.at]}, ${who} ${ref[v.at]}`);
    }
    for (const k of blocks) {
      if (!out.texts.includes(`pixel ${c.pydicom[k]}`)) failures.push(`${c.klass}: no probe reads ${c.pydicom[k]} (${out.texts.join(' | ')})`);
    }
  }
  return failures;
}

/**
 * Public files the page does not yet show as the reference does, each with why.
 * A file listed here that comes right fails the test, so the list only shrinks.
 */
const NO_META = 'a data set without the Part 10 preamble and meta group: the page registers only Part 10 files, and counts it as not an image';
const KNOWN = {
  'JLSL_RGB_ILV0.dcm': NO_META,
  'JLSL_RGB_ILV1.dcm': NO_META,
  'JLSL_RGB_ILV2.dcm': NO_META,
  'JLSN_RGB_ILV0.dcm': NO_META,
  'OT-PAL-8-face.dcm': NO_META,
};

/** What is wrong with the page's reading of a public file, or null. */
function corpusProblem(c, out) {
  if (!c.reads) return null;
  if (out.refused !== undefined) return `refused (${out.refused})`;
  if (out.frames.length !== c.frames.length) return `${out.frames.length} frames for ${c.frames.length}`;
  for (let k = 0; k < c.frames.length; k++) {
    const f = out.frames[k];
    if (f.error) return `frame ${k + 1} failed to load: ${f.error}`;
    const want = c.frames[k];
    if (f.values.length !== want.length) return `frame ${k + 1} has ${f.values.length} values for ${want.length} (${c.by})`;
    let max = 0;
    let at = -1;
    let range = 1;
    let integral = true;
    for (let i = 0; i < want.length; i++) {
      const d = Math.abs(f.values[i] - want[i]);
      if (d > max) [max, at] = [d, i];
      range = Math.max(range, Math.abs(want[i]));
      integral &&= Number.isInteger(want[i]);
    }
    // Lossy streams: decoders round their transforms differently, by a few levels of the range.
    // Floats (rescaled values, parametric maps) as the page holds them: float32.
    const allowed = c.lossy ? Math.max(8, range / 32) : integral ? 0 : 1e-6 * range;
    if (max > allowed) return `frame ${k + 1} differs by ${max.toPrecision(4)} at ${at}: page ${f.values[at]}, ${c.by} ${want[at]} (allowed ${allowed})`;
  }
  return null;
}

export const tests = [
  {
    name: 'lookup tables and windows are drawn as dcmj2pnm draws them, and probes read the Modality LUT\u2019s values',
    async run({ page, harnessUrl, fixtureUrl }) {
      const failures = await lutFailures(page, harnessUrl, fixtureUrl);
      assert.ok(failures.length === 0, `${failures.length} wrong:\n${failures.join('\n')}`);
    },
  },
  {
    name: 'the same on Mesa\u2019s GL, which the desktop program draws with',
    async run({ harnessUrl, fixtureUrl }) {
      const mesa = await launch({ angle: 'gl-egl' });
      try {
        const failures = await lutFailures(await mesa.context.newPage(), harnessUrl, fixtureUrl);
        assert.ok(failures.length === 0, `${failures.length} wrong:\n${failures.join('\n')}`);
      } finally {
        await mesa.close();
      }
    },
  },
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
    name: 'every public file a reference decoder reads shows the reference\u2019s values, or is refused',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      // The values as stored: overlays are burnt into the pixels while shown.
      await page.evaluate(() => window.clv.setOverlaysShown(false));
      const failures = [];
      const seen = [];
      for (const c of corpusCases) {
        const out = await decodeInPage(page, `${fixtureUrl}/${c.file}`, false);
        const problem = corpusProblem(c, out);
        seen.push(`${c.name}: ${problem ?? 'ok'}`);
        if (problem && KNOWN[c.name] === undefined) failures.push(`${c.name}: ${problem}`);
        if (!problem && KNOWN[c.name] !== undefined) failures.push(`${c.name}: listed as known (${KNOWN[c.name]}) but now passes`);
      }
      if (process.env.CLV_CORPUS_LIST) console.log(seen.join('\n'));
      assert.ok(failures.length === 0, `${failures.length} of ${corpusCases.length} public files wrong:\n${failures.join('\n')}`);
    },
  },
];
