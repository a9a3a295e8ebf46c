import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { bundledPackages } from './buildtools/bundledPackages';
import { pdfjsAssets } from './buildtools/pdfjsAssets';
import { oneDcmjs } from './buildtools/oneDcmjs';
import { viewerPreload } from './buildtools/viewerPreload';
import { webGLProfilesOnly } from './buildtools/webGLProfiles';

// The desktop shell serves dist/ from its own origin (clv://app/), so every
// asset is addressed relative to the index document.
const appConfig = JSON.parse(readFileSync(new URL('../config/calvora.conf.json', import.meta.url), 'utf8'));

export default defineConfig({
  base: './',
  define: { __CLV_VERSION__: JSON.stringify(appConfig.version) },
  plugins: [oneDcmjs(), bundledPackages('page'), pdfjsAssets(), viewerPreload()],
  worker: { format: 'es', plugins: () => [oneDcmjs(), bundledPackages('worker')] },
  resolve: {
    alias: [
      { find: 'events', replacement: fileURLToPath(new URL('./viewer/node-events.ts', import.meta.url)) },
      ...webGLProfilesOnly,
    ],
  },
  optimizeDeps: {
    exclude: ['@cornerstonejs/dicom-image-loader'],
    include: ['dicom-parser'],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 8000,
    assetsInlineLimit: 0,
  },
});
