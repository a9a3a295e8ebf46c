// Timing a viewer as a user sees it: bench/first-pixels.c started on a screen
// and session bus of its own, from the viewer's start to the first grab of the
// screen that holds its image. Shared by the benches that put our program
// beside aeskulap (Debian's package) on the same files.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../tests/shell/desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const AESKULAP = '/usr/bin/aeskulap';
const LIMIT_MS = '300000';

/** Compiles the screen watcher into `dir`; answers its path. */
export function buildGrabber(dir) {
  const grabber = path.join(dir, 'first-pixels');
  execFileSync('sh', ['-c', `cc -O2 -o "${grabber}" "${path.join(here, 'first-pixels.c')}" -lX11`], { stdio: 'inherit' });
  return grabber;
}

/** Milliseconds from the start of `argv` to its image on a fresh screen, or null. */
export async function onFreshScreen(grabber, argv, env = {}) {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const bus = spawn('dbus-daemon', ['--config-file=/usr/share/dbus-1/session.conf', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    let told = '';
    let address = '';
    x.stdio[3].on('data', (chunk) => (told += chunk));
    bus.stdout.on('data', (chunk) => (address += chunk));
    await waitFor('Xvfb and the session bus', () => /\d+\n/.test(told) && address.includes('\n'), 10000);
    const out = execFileSync(grabber, [LIMIT_MS, ...argv], {
      env: { ...process.env, ...env, DISPLAY: `:${told.trim()}`, DBUS_SESSION_BUS_ADDRESS: address.trim() },
      encoding: 'utf8',
    });
    const v = Number(out.trim());
    return Number.isFinite(v) ? v : null;
  } finally {
    x.kill();
    bus.kill();
  }
}

/** aeskulap handed `files` on its command line, with a home of its own so no earlier run's settings count. */
export async function aeskulapOnFreshScreen(grabber, files) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-bench-aeskulap-'));
  try {
    return await onFreshScreen(grabber, [AESKULAP, ...files], { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') });
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

/** The 1, 5 and 15 minute load averages. */
export const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/** The median of the figures taken, or null when none was. */
export function median(list) {
  const v = list.filter((x) => x != null).sort((a, b) => a - b);
  return v.length ? v[Math.floor((v.length - 1) / 2)] : null;
}
