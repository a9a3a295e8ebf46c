import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { bundledPackages } from './buildtools/bundledPackages';

// The desktop shell serves dist/ from its own origin (clv://app/), so every
// asset is addressed relative to the index document.
export default defineConfig({
  base: './',
  plugins: [bundledPackages('page')],
  worker: { format: 'es', plugins: () => [bundledPackages('worker')] },
  resolve: { alias: { events: fileURLToPath(new URL('./viewer/node-events.ts', import.meta.url)) } },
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
