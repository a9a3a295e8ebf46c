// @cornerstonejs/utils imports dcmjs only for its logger, from a nested copy
// of its own: a second 600 KB dcmjs in the page's largest chunk, sent through
// the app scheme and parsed before the first image at every start. It is
// given the copy @cornerstonejs/metadata brings instead, which is the same
// release (with the project's reader fixes; the logger is the same code).
// Another release in either place stops the build, so an upgrade is looked at.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const IMPORTER = /[\\/]node_modules[\\/]@cornerstonejs[\\/]utils[\\/]/;

/** The folder of the dcmjs that `packageRoot` resolves for itself, and its version. */
export function nestedDcmjs(packageRoot: string): { root: string; version: string } | null {
  const root = path.join(packageRoot, 'node_modules', 'dcmjs');
  try {
    const version: unknown = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
    return typeof version === 'string' ? { root, version } : null;
  } catch {
    return null;
  }
}

export function oneDcmjs(nodeModules = fileURLToPath(new URL('../node_modules', import.meta.url))): Plugin {
  const cornerstone = path.join(nodeModules, '@cornerstonejs');
  return {
    name: 'calvora-one-dcmjs',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (source !== 'dcmjs' || !importer || !IMPORTER.test(importer)) return null;
      const own = nestedDcmjs(path.join(cornerstone, 'utils'));
      const shared = nestedDcmjs(path.join(cornerstone, 'metadata'));
      if (!own) return null;
      if (!shared || shared.version !== own.version)
        this.error(`@cornerstonejs/utils brings dcmjs ${own.version}, @cornerstonejs/metadata ${shared?.version ?? 'none'}: check that the logger is still the same before sharing one`);
      return this.resolve('dcmjs', path.join(cornerstone, 'metadata', 'package.json'), { ...options, skipSelf: true });
    },
  };
}
