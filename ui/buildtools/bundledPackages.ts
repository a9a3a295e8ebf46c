// Records which npm packages really end up in the page bundle (the main
// bundle and every worker bundle), so the notices of the open-source parts are
// made from what is shipped. The list goes to dist/.bundled-packages.json, a
// hidden build note that is not served.
import fs from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

const PACKAGE_ROOT = /^(.*[\\/]node_modules[\\/](?:@[^\\/]+[\\/])?[^\\/]+)[\\/]/;

// Worker bundles are built while the main bundle is, so all builds add here.
const roots = new Set<string>();

export interface BundledPackage {
  name: string;
  version: string;
  license: string;
  root: string;
}

function describe(root: string): BundledPackage {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const license = typeof pkg.license === 'string' ? pkg.license : (pkg.license?.type ?? pkg.licenses?.[0]?.type ?? 'UNKNOWN');
  return { name: pkg.name, version: pkg.version, license, root };
}

export function bundledPackages(role: 'page' | 'worker'): Plugin {
  let outDir = 'dist';
  return {
    name: 'calvora-bundled-packages',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    generateBundle() {
      for (const id of this.getModuleIds()) {
        const m = PACKAGE_ROOT.exec(id.replace(/^\0/, '').split('?')[0]);
        if (m && fs.existsSync(path.join(m[1], 'package.json'))) roots.add(m[1]);
      }
    },
    writeBundle() {
      if (role !== 'page') return;
      const byName = new Map<string, BundledPackage>();
      for (const root of roots) {
        const p = describe(root);
        byName.set(`${p.name}@${p.version}`, p);
      }
      const list = [...byName.values()].sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version));
      fs.writeFileSync(path.join(outDir, '.bundled-packages.json'), JSON.stringify(list, null, 1));
    },
  };
}
