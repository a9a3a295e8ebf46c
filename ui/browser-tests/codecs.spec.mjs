// The page's decoders on encapsulated layouts of other encoders and on hostile
// frames (see codec-fixtures.mjs): every frame of a file whose frames span
// several fragments shows DCMTK's and GDCM's values, a codestream is decoded by
// its own frame marker whatever syntax the file claims, and a frame that cannot
// be what it says is refused with the reason the viewer shows.
import assert from 'node:assert/strict';
import path from 'node:path';
import { check, decodeInPage, open } from './conformance.spec.mjs';
import { buildCodecFixtures } from './codec-fixtures.mjs';

let cases = [];

export async function setup({ fixtures }) {
  cases = buildCodecFixtures(path.join(fixtures, 'codecs')).map((c) => ({ ...c, file: `codecs/${c.file}` }));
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
];
