// Builds the browser tests' harness page (never shipped) into dist-test/.
import { defineConfig, mergeConfig } from 'vite';
import base from './vite.config';

export default mergeConfig(
  base,
  defineConfig({
    build: {
      outDir: 'dist-test',
      rollupOptions: { input: 'browser-tests/harness/index.html' },
    },
  }),
);
