import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    environment: 'node',
    reporters: ['default'],
    // A guard against a hang, not a judgement of speed: cases that run pydicom
    // or DCMTK beside the test take many times vitest's 5 s on a loaded machine.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
