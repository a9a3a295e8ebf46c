// A desktop session's end (logout or shutdown: SIGTERM, SIGHUP, the X server
// going away) and Ctrl+C in the terminal it was started from (SIGINT) end the
// real program cleanly: exit code 0, improve.json saved
// with `running` false and the counts that were still waiting for their save,
// and the next start counts no unclean end.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;

// The processes `pid` started (its web processes among them).
function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The fields after the command's name, which ends with the last ")".
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

test('SIGTERM, SIGHUP, Ctrl+C and the X server going away each end the run cleanly', async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'clv-session-end-'));
  const file = join(dataHome, 'com.calvora.desktop', 'improve.json');
  const record = () => JSON.parse(readFileSync(file, 'utf8'));
  const month = () => Object.values(record().months)[0] ?? { counts: {} };
  // With the notice shown, so that an unclean end would be counted.
  mkdirSync(join(dataHome, 'com.calvora.desktop'), { recursive: true });
  writeFileSync(file, JSON.stringify({ told: { notice: '1', day: '2026-01-01', at: 20454 } }), { mode: 0o600 });

  const ends = [
    { name: 'SIGTERM', end: (app, pid) => process.kill(pid, 'SIGTERM') },
    { name: 'SIGHUP', end: (app, pid) => process.kill(pid, 'SIGHUP') },
    // The terminal signals its whole foreground group: the program and what it started.
    {
      name: 'SIGINT (Ctrl+C)',
      end: (app, pid) => {
        for (const p of [pid, ...childrenOf(pid)]) process.kill(p, 'SIGINT');
      },
    },
    { name: 'the X server gone', end: (app) => app.xvfb.kill('SIGKILL') },
  ];
  try {
    for (const [i, way] of ends.entries()) {
      const app = await Desktop.start(program, { dataHome });
      try {
        await app.ready();
        await waitFor('the running flag', () => record().running === true);
        // The run before ended cleanly: nothing counted as unclean.
        assert.equal(month().counts.unclean, undefined, `${way.name}: the start after ${ends[i - 1]?.name} counted it unclean`);
        // A count just after the start's save waits in memory for the next one.
        const before = month().counts.mpr ?? 0;
        await app.run(async () => window.__CLV_IPC__.invoke('improve_count', { key: 'mpr' }));
        const pid = Number(app.xdotool('search', '--onlyvisible', '--name', '^Calvora$', 'getwindowpid').trim().split('\n')[0]);
        way.end(app, pid);
        assert.equal(await app.exitCode(30000), 0, way.name);
        assert.equal(record().running, false, way.name);
        assert.equal(month().counts.mpr, before + 1, `${way.name}: the waiting count was not saved`);
      } finally {
        await app.stop();
      }
    }
    const app = await Desktop.start(program, { dataHome });
    try {
      await app.ready();
      await waitFor('the running flag', () => record().running === true);
      assert.equal(month().counts.unclean, undefined, 'the start after the X server went away counted it unclean');
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
  }
});
