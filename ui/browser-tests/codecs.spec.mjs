// The page's decoders on encapsulated layouts of other encoders and on hostile
// frames (see codec-fixtures.mjs): every frame of a file whose frames span
// several fragments shows DCMTK's and GDCM's values, a codestream is decoded by
// its own frame marker whatever syntax the file claims, and a frame that cannot
// be what it says is refused with the reason the viewer shows.
import assert from 'node:assert/strict';
import path from 'node:path';
import { check, decodeInPage, open } from './conformance.spec.mjs';
import { buildCodecFixtures, buildSlowFrame } from './codec-fixtures.mjs';

let cases = [];
let slow = '';

export async function setup({ fixtures }) {
  cases = buildCodecFixtures(path.join(fixtures, 'codecs')).map((c) => ({ ...c, file: `codecs/${c.file}` }));
  slow = `codecs/${path.basename(buildSlowFrame(path.join(fixtures, 'codecs')))}`;
}

/** Registers a file and loads its frames: each frame's error text, or null. */
function loadAll(page, url) {
  return page.evaluate(async (url) => {
    const r = await window.clv.registerDicomFile({ data: await window.clv.fetchBytes(url) }, () => true);
    const out = [];
    for (const id of r.imageIds) {
      try {
        await window.clv.imageLoader.loadAndCacheImage(id);
        out.push(null);
      } catch (e) {
        out.push(String(e?.error?.message ?? e?.message ?? e));
      }
    }
    return out;
  }, url);
}

export const tests = [
  {
    name: 'frames over many fragments, a codestream under another syntax, and hostile frames decode as the references read them or are refused',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const failures = [];
      for (const c of cases) {
        const out = await decodeInPage(page, `${fixtureUrl}/${c.file}`, false);
        try {
          check(c, out);
        } catch (e) {
          failures.push(e.message);
        }
      }
      assert.ok(failures.length === 0, `${failures.length} of ${cases.length} wrong:\n${failures.join('\n')}`);
    },
  },
  {
    name: 'a decode past the time limit is refused with the reason, its worker ended and replaced, and the next frames decode',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      // A bound of 5 ms, which this frame's 16 million samples cannot meet on any machine.
      await page.evaluate(() => window.clv.setDecodeTimeLimit(5));
      const [refused] = await loadAll(page, `${fixtureUrl}/${slow}`);
      assert.match(refused ?? '(decoded)', /took longer than 0\.005 s: the decoder was stopped/);
      await page.evaluate(() => window.clv.setDecodeTimeLimit());
      const clip = cases.find((c) => c.file.endsWith('lossless-70-colour-8f-fs1-bot.dcm'));
      const after = await loadAll(page, `${fixtureUrl}/${clip.file}`);
      assert.deepEqual(after, new Array(8).fill(null), `after the worker was replaced: ${JSON.stringify(after)}`);
      const workers = await page.evaluate(() => window.clv.cornerstone.getWebWorkerManager().workerRegistry.dicomImageLoader.nativeWorkers.length);
      assert.equal(workers, await page.evaluate(() => window.clv.decodeWorkerCount()));
    },
  },
];
