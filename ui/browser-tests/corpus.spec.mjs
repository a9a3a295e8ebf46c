// Every image of the public corpus (test/fixtures/corpus) decodes on the page
// to the values it decoded to before the decoders became the page's own: a
// digest per frame of its size and values, held against corpus-digests.json.
// CLV_RECORD_CORPUS=1 writes that file from the page as it is.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { open } from './conformance.spec.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const CORPUS = path.join(here, '..', 'test', 'fixtures', 'corpus');
const DIGESTS = path.join(here, 'corpus-digests.json');

let files = [];

export async function setup({ fixtures }) {
  const dir = path.join(fixtures, 'corpus');
  fs.mkdirSync(dir, { recursive: true });
  files = fs.readdirSync(CORPUS).filter((f) => f.endsWith('.dcm')).sort();
  for (const f of files) fs.copyFileSync(path.join(CORPUS, f), path.join(dir, f));
}

/** What the page makes of one file: refused at registration, or per frame its size and a digest of its values, or that it failed. */
function digestInPage(page, url) {
  return page.evaluate(async (url) => {
    const data = await window.clv.fetchBytes(url);
    let r;
    try {
      r = await window.clv.registerDicomFile({ data }, () => true);
    } catch (e) {
      return { refused: 'damaged' };
    }
    if (!r || typeof r !== 'object' || !r.imageIds) return { refused: String(r && typeof r === 'object' ? 'report' : r) };
    const frames = [];
    for (const id of r.imageIds) {
      try {
        const never = new Promise((_, fail) => setTimeout(() => fail(new Error('the load never settled')), 60_000));
        const image = await Promise.race([window.clv.imageLoader.loadAndCacheImage(id), never]);
        const values = Float64Array.from(image.getPixelData());
        frames.push(`${image.columns}x${image.rows}${image.color ? ' colour' : ''} ${await window.clv.sha256(values.buffer)}`);
      } catch {
        frames.push('failed');
      }
    }
    window.clv.forgetImages?.(r.imageIds);
    return { frames };
  }, url);
}

export const tests = [
  {
    name: 'every image of the public corpus decodes to the values it decoded to before',
    async run({ page, harnessUrl, fixtureUrl }) {
      await open(page, harnessUrl);
      const got = {};
      for (const f of files) got[f] = await digestInPage(page, `${fixtureUrl}/corpus/${f}`);
      if (process.env.CLV_RECORD_CORPUS === '1') {
        fs.writeFileSync(DIGESTS, `${JSON.stringify(got, null, 1)}\n`);
        return;
      }
      const want = JSON.parse(fs.readFileSync(DIGESTS, 'utf8'));
      const differ = files.filter((f) => JSON.stringify(got[f]) !== JSON.stringify(want[f]));
      assert.ok(
        differ.length === 0,
        `${differ.length} of ${files.length} decode otherwise:\n${differ.map((f) => `${f}: ${JSON.stringify(got[f])} for ${JSON.stringify(want[f])}`).join('\n')}`,
      );
    },
  },
];
