// The page bundle holds one dcmjs 0.52 (metadata's, with the reader fixes),
// not a second one for @cornerstonejs/utils' logger; built for real by the
// bundler from the two packages' own files.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { describe, expect, it } from 'vitest';
import { oneDcmjs } from '../buildtools/oneDcmjs';

const cornerstone = fileURLToPath(new URL('../node_modules/@cornerstonejs/', import.meta.url));
const DCMJS_BUILD = /[\\/]dcmjs[\\/]build[\\/]dcmjs\.es\.js$/;

async function dcmjsModules(plugins: ReturnType<typeof oneDcmjs>[]) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-one-dcmjs-'));
  try {
    const entry = path.join(dir, 'entry.js');
    fs.writeFileSync(
      entry,
      `export { log } from ${JSON.stringify(path.join(cornerstone, 'utils/dist/esm/utilities/logging/index.js'))};
export * from ${JSON.stringify(path.join(cornerstone, 'metadata/dist/esm/utilities/Tags.js'))};`,
    );
    const out = (await build({
      configFile: false,
      logLevel: 'silent',
      plugins,
      build: { write: false, minify: false, lib: { entry, formats: ['es'], fileName: 'entry' } },
    })) as Rollup.RollupOutput[];
    const chunks = out.flatMap((o) => o.output).filter((c): c is Rollup.OutputChunk => c.type === 'chunk');
    return chunks.flatMap((c) => Object.keys(c.modules)).filter((id) => DCMJS_BUILD.test(id));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe('one dcmjs in the page bundle', () => {
  it.each([
    { plugins: [], copies: 2, what: 'each package its own copy' },
    { plugins: [oneDcmjs()], copies: 1, what: "metadata's copy for both" },
  ])('$what', async ({ plugins, copies }) => {
    const ids = await dcmjsModules(plugins);
    expect(ids).toHaveLength(copies);
    if (copies === 1) expect(ids[0]).toContain(path.join('metadata', 'node_modules', 'dcmjs'));
  }, 120_000);
});
