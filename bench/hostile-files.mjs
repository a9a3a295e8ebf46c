// bench/hostile-files: what a small hostile file costs the desktop program's
// web process. For each file, a fresh program under Xvfb, idle until its page
// has warmed; then the file handed over (as from a file manager) and the web
// process weighed (PSS and RSS from /proc/PID/smaps_rollup, sampled on a
// thread of its own) until the load has ended and its first image was asked
// for, or the web process died, or three minutes passed; then what the user
// sees: the status line and the cell's image counter. A web process past
// the cap is ended there, its figure a lower bound.
//
//   node bench/hostile-files.mjs [path/to/calvora] FILE...
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Desktop, sleep } from '../tests/shell/desktop.mjs';
import { sampleTree, namedMembers, namedPss } from './process-memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [programArg, ...files] = process.argv.slice(2);
const program = programArg || path.join(here, '..', 'build/src/app/calvora');
const WEB_PROCESS = 'WebKitWebProces';
const WARM_MS = 10000;
const LIMIT_MS = 180000;
// The machine is shared: a web process past this is ended by the bench (by its PID) and its figure is "past the cap".
const CAP_BYTES = 3 * 1024 ** 3;
const mb = (v) => (v / 1048576).toFixed(0);
const report = (name, value, unit) => console.log(`${name}: ${value} ${unit}`);

/** The page's answer, or a busy page's mark after `ms`. */
const within = (ms, p) => Promise.race([p, sleep(ms).then(() => ({ busy: true }))]);

for (const file of files) {
  const name = path.basename(file, '.dcm');
  let driverPid;
  const app = await Desktop.start(program, { onLaunch: (pid) => (driverPid = pid) });
  try {
    await app.ready();
    await sleep(WARM_MS);
    const idle = namedPss(driverPid, WEB_PROCESS, { skip: 1 });
    const sampler = sampleTree(driverPid, { skip: 1, everyMs: 50 });
    const t0 = Date.now();
    // The watchdog runs beside the page calls, which wait as long as the page is busy.
    let capped = null;
    const watchdog = setInterval(() => {
      for (const m of namedMembers(driverPid, WEB_PROCESS, { skip: 1 })) {
        if (m.rss <= CAP_BYTES || capped) continue;
        process.kill(m.pid, 'SIGKILL');
        capped = `ended by the bench at ${mb(m.rss)} MB RSS, still growing`;
      }
    }, 100);
    app.launch([file]);
    let seen = null;
    while (Date.now() - t0 < LIMIT_MS) {
      await sleep(250);
      if (capped) {
        seen = { ended: capped };
        break;
      }
      if (!namedMembers(driverPid, WEB_PROCESS, { skip: 1 }).length) {
        seen = { ended: 'the web process ended' };
        break;
      }
      const now = await within(10000, app
        .run(async () => ({
          ended: performance.getEntriesByName('clv-load-end').length > 0,
          status: document.querySelector('.status-message')?.textContent ?? '',
          im: document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? '',
        }))
        .catch((e) => ({ ended: `the page did not answer (${String(e).slice(0, 60)})` })));
      if (capped) {
        seen = { ended: capped };
        break;
      }
      if (typeof now.ended === 'string') {
        seen = now;
        break;
      }
      // A refusal at load time reaches the status line once the cell asked for the image.
      if (now.ended && (now.status || now.im)) {
        await sleep(2000);
        seen = await within(10000, app.run(async () => ({
          status: document.querySelector('.status-message')?.textContent ?? '',
          im: document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? '',
        })));
        break;
      }
      seen = now;
    }
    clearInterval(watchdog);
    const peak = await sampler.stop();
    const web = peak.members.filter((m) => m.comm.startsWith(WEB_PROCESS));
    const sum = (k) => web.reduce((n, m) => n + m[k], 0);
    report(`${name} bytes`, fs.statSync(file).size, 'B');
    report(`${name} web idle pss`, mb(idle), 'MB');
    report(`${name} web peak pss`, mb(sum('pss')), 'MB');
    report(`${name} web peak rss`, mb(sum('rss')), 'MB');
    report(`${name} seconds`, ((Date.now() - t0) / 1000).toFixed(1), 's');
    console.log(`${name} seen: ${JSON.stringify(seen)}`);
  } finally {
    await app.stop().catch(() => {});
  }
}
