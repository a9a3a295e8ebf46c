// Runs every browser-tests/*.spec.mjs against the built page in headless Chromium
// and ends with "N passed, N failed". Rebuilds dist/ when a source is newer.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, serve } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.dirname(here);
const dist = path.join(ui, 'dist');

function newest(dir) {
  let t = 0;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (['node_modules', 'dist', 'dist-test', 'browser-tests', 'test'].includes(e.name)) continue;
    const p = path.join(dir, e.name);
    t = Math.max(t, e.isDirectory() ? newest(p) : fs.statSync(p).mtimeMs);
  }
  return t;
}

const distTest = path.join(ui, 'dist-test');
// A fresh install of the packages (patches applied anew) counts as a change too.
const installed = path.join(ui, 'node_modules', '.package-lock.json');
const sources = Math.max(newest(ui), newest(path.join(here, 'harness')), fs.existsSync(installed) ? fs.statSync(installed).mtimeMs : 0);
function stale(stamp) {
  return !fs.existsSync(stamp) || fs.statSync(stamp).mtimeMs < sources;
}
if (stale(path.join(dist, 'index.html'))) {
  execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
}
if (stale(path.join(distTest, 'browser-tests', 'harness', 'index.html'))) {
  execFileSync('npx', ['vite', 'build', '-c', 'vite.harness.config.ts', '--logLevel', 'error'], { cwd: ui, stdio: 'inherit' });
}

const filter = process.argv[2];
const specs = fs
  .readdirSync(here)
  .filter((f) => f.endsWith('.spec.mjs'))
  .sort();

const fixtures = fs.mkdtempSync(path.join((await import('node:os')).tmpdir(), 'clv-fixtures-'));
const server = await serve(dist, { fixtures, harness: distTest });
const browser = await launch();
let passed = 0;
let failed = 0;
let flaky = 0;
try {
  for (const spec of specs) {
    const mod = await import(pathToFileURL(path.join(here, spec)).href);
    const env = {
      baseUrl: server.url,
      harnessUrl: `${server.url}/__harness/browser-tests/harness/index.html`,
      context: browser.context,
      fixtures,
      fixtureUrl: `${server.url}/__fixtures`,
    };
    const nameOf = (t) => `${spec.replace('.spec.mjs', '')} › ${t.name}`;
    const chosen = mod.tests.filter((t) => !filter || nameOf(t).includes(filter));
    // A spec none of whose tests runs makes no fixtures.
    if (chosen.length && mod.setup) await mod.setup(env);
    for (const t of chosen) {
      const name = nameOf(t);
      const attempt = async () => {
        const page = await browser.context.newPage();
        // Every run starts with the page's storage empty: what one test stored
        // (a collapsed study bar, a last folder) must not decide the next.
        const cdp = await browser.context.newCDPSession(page);
        await cdp.send('Storage.clearDataForOrigin', { origin: server.url, storageTypes: 'all' });
        await cdp.detach();
        const errors = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        try {
          await t.run({ ...env, page, errors });
          return null;
        } catch (e) {
          // The whole message (a seeded run's step list and faults, however long), then where it was thrown.
          const message = String(e?.message ?? e);
          const where = String(e?.stack ?? '').split('\n').filter((l) => /^\s+at /.test(l)).slice(0, 8);
          return `${[...message.split('\n'), ...where.map((l) => l.trim())].join('\n    ')}${errors.length ? `\n    page errors: ${errors.join(' | ')}` : ''}`;
        } finally {
          await page.close();
        }
      };
      const started = Date.now();
      // A failure is run once more on a fresh page only to say whether it is
      // steady or depends on timing; either way the test has failed.
      const first = await attempt();
      // CLV_BROWSER_RERUN=0 (a sweep of many seeds) reports each failure once.
      const rerun = process.env.CLV_BROWSER_RERUN !== '0';
      if (!first) {
        passed++;
        console.log(`  ✓ ${name} (${Date.now() - started} ms)`);
      } else {
        failed++;
        const second = rerun ? await attempt() : first;
        if (!second) flaky++;
        console.log(`  ✗ ${name}${second ? '' : ' (passed on a second run: a race or a timing assumption to find)'}\n    ${first}`);
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(fixtures, { recursive: true, force: true });
}
if (flaky) console.log(`browser: ${flaky} of the failed tests passed on a second run`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
