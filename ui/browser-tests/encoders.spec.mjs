// Files from other encoders (see encoder-fixtures.mjs) decode as the references
// read them, value for value as the conformance rows are held, and are drawn as
// the reference draws them: the harness viewport's canvas at image pixels,
// with nearest interpolation and the reference's window, against DCMTK's
// rendering of the same frame.
import assert from 'node:assert/strict';
import path from 'node:path';
import { check, decodeInPage, open } from './conformance.spec.mjs';
import { buildEncoderFixtures } from './encoder-fixtures.mjs';

let cases = [];

export async function setup({ fixtures }) {
  cases = buildEncoderFixtures(path.join(fixtures, 'encoders')).map((c) => ({ ...c, file: `encoders/${c.file}` }));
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
    name: 'files from other encoders show the references\' values and are drawn as DCMTK draws them',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const failures = [];
      for (const c of cases) {
        const out = await decodeInPage(page, `${fixtureUrl}/${c.file}`, false);
        try {
          check(c, out);
          await checkPicture(page, c, out);
        } catch (e) {
          failures.push(e.message.split('\n')[0]);
        }
        await page.evaluate(() => window.clv.forgetAllImages());
      }
      assert.ok(failures.length === 0, `${failures.length} of ${cases.length} classes wrong:\n${failures.join('\n')}`);
    },
  },
];
