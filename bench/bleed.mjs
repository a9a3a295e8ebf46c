// bench/bleed: one bleed measurement's region growth (3 × 3 smoothing, the
// opening of each reached slice, the 6-connected growth) in the page's growth
// worker on a 300 × 512² synthetic head CT with a known bleed, next to a plain
// typed-array flood fill of the same voxels on the page's thread (the ceiling:
// no smoothing, no opening). Headless Chromium.
//
//   node bench/bleed.mjs [slices]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from '../ui/browser-tests/harness.mjs';

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const slices = Number(process.argv[2] || 300);
const size = 512;

execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
const server = await serve(path.join(ui, 'dist-test'));
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/browser-tests/harness/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  const r = await page.evaluate(([s, n]) => window.clvBleed.benchGrow(s, n, 3), [size, slices]);
  const name = `${slices}x${size}² head CT`;
  console.log(`bleed known volume: ${r.trueMl.toFixed(1)} mL`);
  console.log(`bleed measured volume: ${r.ml.toFixed(1)} mL`);
  console.log(`bleed region grow ${name} (${r.voxels} voxels): ${Math.round(r.ours)} ms`);
  console.log(`typed-array flood fill ${name} (${r.filled} voxels): ${Math.round(r.plain)} ms`);
  console.log(`ratio bleed region grow ${name}: ${(r.ours / Math.max(r.plain, 1)).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
