// pdf.js's standard font data (the 14 base fonts a PDF may name without
// embedding them) is served from the app's own origin: the build writes it
// into "pdfjs-fonts/" beside every page it makes, and the dev server serves
// the same folder. The pdf.js release in use has no WebAssembly decoders, so
// there is no "pdfjs-wasm/" folder to serve.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';

export const PDFJS_FONTS = 'pdfjs-fonts/';

function fontFolder(): string {
  const require = createRequire(import.meta.url);
  return path.join(path.dirname(require.resolve('pdfjs-dist/package.json')), 'standard_fonts');
}

export function pdfjsAssets(): Plugin {
  const folder = fontFolder();
  // The fonts and their licences.
  const names = fs.readdirSync(folder).filter((n) => /\.(pfb|ttf)$|^LICENSE_/.test(n));
  return {
    name: 'calvora-pdfjs-assets',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const m = /\/pdfjs-fonts\/([^/?#]+)$/.exec((req.url ?? '').split('?')[0]);
        if (!m || !names.includes(m[1])) return next();
        res.setHeader('Content-Type', 'application/octet-stream');
        res.end(fs.readFileSync(path.join(folder, m[1])));
      });
    },
    // After the pages are written, so every page of the build is known.
    writeBundle(options, bundle) {
      const out = options.dir ?? 'dist';
      const pages = Object.keys(bundle).filter((f) => f.endsWith('.html'));
      for (const dir of new Set(pages.map((p) => path.dirname(p)))) {
        const target = path.join(out, dir, PDFJS_FONTS);
        fs.mkdirSync(target, { recursive: true });
        for (const name of names) fs.copyFileSync(path.join(folder, name), path.join(target, name));
      }
    },
  };
}
