// The usage record across runs of the real program: a run marks improve.json
// as running, quitting marks the clean end, and a killed run counts "unclean"
// at the next start (with consent).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;
const record = (dataHome) => JSON.parse(readFileSync(join(dataHome, 'com.calvora.desktop', 'improve.json'), 'utf8'));

test('quitting marks the clean end; a killed run counts unclean at the next start', async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'clv-usage-'));
  const file = join(dataHome, 'com.calvora.desktop', 'improve.json');

  let app = await Desktop.start(program, { dataHome });
  try {
    await app.ready();
    assert.equal(record(dataHome).running, true);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    await app.invokeEnding('quit_app');
    assert.equal(await app.exitCode(), 0);
    assert.equal(record(dataHome).running, false);
  } finally {
    await app.stop();
  }

  // With the notice shown, the next run is killed.
  const seeded = { ...record(dataHome), told: { notice: '1', day: '2026-01-01', at: 20454 } };
  writeFileSync(file, JSON.stringify(seeded));
  app = await Desktop.start(program, { dataHome });
  try {
    await app.ready();
    await waitFor('the running flag', () => record(dataHome).running === true);
    const pid = Number(app.xdotool('search', '--onlyvisible', '--name', '^Calvora$', 'getwindowpid').trim().split('\n')[0]);
    process.kill(pid, 'SIGKILL');
    await app.exitCode();
  } finally {
    await app.stop();
  }
  assert.equal(record(dataHome).running, true);

  app = await Desktop.start(program, { dataHome });
  try {
    await app.ready();
    const months = Object.values(record(dataHome).months);
    assert.equal(months.length, 1);
    assert.equal(months[0].counts.unclean, 1);
    assert.equal(months[0].version, '1.4.5');

    // A restart marks the clean end first; the new instance waits for this
    // one to end, takes the record over and counts no unclean end.
    const pidOf = () => app.xdotool('search', '--onlyvisible', '--name', '^Calvora$', 'getwindowpid').trim().split('\n')[0];
    const before = pidOf();
    await app.invokeEnding('restart_app');
    let after = before;
    await waitFor('the new instance', () => {
      try {
        after = pidOf();
      } catch {
        return false;
      }
      return after !== before;
    }, 30000);
    await waitFor('the new run', () => record(dataHome).running === true);
    assert.equal(Object.values(record(dataHome).months)[0].counts.unclean, 1);
    process.kill(Number(after), 'SIGTERM');
  } finally {
    await app.stop();
  }
});

// A start with nothing done records no program error: the idle warm-up draws
// its image (a local one, never through the PACS download queue) and ends
// without a rejection; start after start, as the monthly report would see it.
test('starts with no use record no program error, and the warm-up draws', async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'clv-quiet-'));
  const file = join(dataHome, 'com.calvora.desktop', 'improve.json');
  // With the notice shown: errors are recorded.
  mkdirSync(join(dataHome, 'com.calvora.desktop'), { recursive: true });
  writeFileSync(file, JSON.stringify({ told: { notice: '1', day: '2026-01-01', at: 20454 } }), { mode: 0o600 });
  const errors = () => Object.values(record(dataHome).months ?? {}).map((m) => m.errors ?? {});
  try {
    for (let start = 1; start <= 4; start++) {
      const app = await Desktop.start(program, { dataHome });
      try {
        await app.ready();
        await waitFor('the warm-up', () => app.run(async () => performance.getEntriesByName('clv-warm-done').length > 0), 60000);
        // A rejection is reported a turn after it; the preview is answered after the report.
        const reports = await app.run(async () => {
          await new Promise((resolve) => setTimeout(resolve, 0));
          return window.__CLV_IPC__.invoke('improve_preview');
        });
        assert.deepEqual(reports.map((r) => r.errors), reports.map(() => ({})), `start ${start}: the page recorded an error`);
        assert.equal(await app.run(async () => performance.getEntriesByName('clv-warm-drawn').length), 1, `start ${start}: the warm-up drew nothing`);
        await app.invokeEnding('quit_app');
        assert.equal(await app.exitCode(), 0);
        assert.deepEqual(errors(), errors().map(() => ({})), `start ${start}: improve.json holds an error`);
      } finally {
        await app.stop();
      }
    }
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
  }
});

test('a restart whose new instance cannot start still ends the run cleanly with code 0', async () => {
  // A copy of the program whose executable is gone once it runs: nothing can be started again.
  const folder = mkdtempSync(join(tmpdir(), 'clv-restart-'));
  copyFileSync(program, join(folder, 'calvora'));
  cpSync(join(dirname(program), 'web-extensions'), join(folder, 'web-extensions'), { recursive: true });
  const app = await Desktop.start(join(folder, 'calvora'));
  try {
    await app.ready();
    assert.equal(record(app.dataHome).running, true);
    rmSync(join(folder, 'calvora'));
    await app.invokeEnding('restart_app');
    assert.equal(await app.exitCode(), 0);
    assert.equal(record(app.dataHome).running, false);
  } finally {
    await app.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});

test('the menu bar is in the window and a chosen entry reaches the page as clv-menu', async () => {
  const app = await Desktop.start(program);
  try {
    await app.ready();
    await app.run(async () => {
      window.__menu = [];
      window.__CLV_IPC__.listen('clv-menu', (id) => window.__menu.push(id));
    });
    // The driver may refuse a script while a window is being built: ask again.
    const seen = () => app.run(async () => window.__menu).catch(() => []);
    const id = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    app.xdotool('windowfocus', '--sync', id);
    // Ctrl+comma is Settings….
    app.xdotool('key', 'ctrl+comma');
    await waitFor('the settings event', async () => (await seen()).length > 0);
    // F10 opens the first menu (Calvora); Right moves to File, whose first entry is New Window.
    for (const key of ['F10', 'Right', 'Down', 'Return']) {
      app.xdotool('key', key);
      await new Promise((r) => setTimeout(r, 300));
    }
    let menu = [];
    await waitFor('the menu event', async () => (menu = await seen()).length > 1);
    assert.deepEqual(menu, ['settings', 'new-window']);
    // The page opens the next patient's window.
    await waitFor('the new patient window', () => {
      try {
        return app.xdotool('search', '--onlyvisible', '--name', 'คนไข้อีกคน 2').trim() !== '';
      } catch {
        return false;
      }
    });
    // Quit from the menu's shortcut ends the run cleanly.
    app.xdotool('key', 'ctrl+q');
    assert.equal(await app.exitCode(), 0);
    assert.equal(record(app.dataHome).running, false);
  } finally {
    await app.stop();
  }
});

// A FIFO, an oversized record and a file the program may not read, each at
// improve.json: the start goes on with statistics off and the file left as it
// is; the user's next answer is saved, and the damaged one kept beside it (a
// copy of what could be read, else the thing itself moved aside).
test('a damaged improve.json of any kind neither hangs the start nor stops the next save', async () => {
  const root = mkdtempSync(join(tmpdir(), 'clv-damaged-'));
  // Root reads every file; this program runs without that power, as a user's does.
  const asUser = join(root, 'calvora-as-user');
  writeFileSync(asUser, `#!/bin/sh\nexec setpriv --inh-caps -dac_override,-dac_read_search --bounding-set -dac_override,-dac_read_search -- "${program}" "$@"\n`);
  chmodSync(asUser, 0o755);
  const padded = JSON.stringify({ running: true }) + ' '.repeat(1 << 20);
  const cases = [
    { name: 'fifo', make: (f) => assert.equal(spawnSync('mkfifo', [f]).status, 0), kept: (d) => lstatSync(d).isFIFO() },
    { name: 'oversized', make: (f) => writeFileSync(f, padded), kept: (d) => readFileSync(d, 'utf8') === padded },
    {
      name: 'unreadable',
      make: (f) => { writeFileSync(f, '{"running":true}'); chmodSync(f, 0); },
      kept: (d) => (lstatSync(d).mode & 0o777) === 0 && readFileSync(d, 'utf8') === '{"running":true}',
      program: asUser,
    },
  ];
  for (const c of cases) {
    const dataHome = join(root, c.name);
    const file = join(dataHome, 'com.calvora.desktop', 'improve.json');
    mkdirSync(join(dataHome, 'com.calvora.desktop'), { recursive: true, mode: 0o700 });
    c.make(file);
    const before = lstatSync(file);
    const app = await Desktop.start(c.program || program, { dataHome });
    try {
      await app.ready();
      const now = lstatSync(file);
      assert.deepEqual([now.ino, now.size, now.mtimeMs], [before.ino, before.size, before.mtimeMs], c.name);
      const answer = await app.run(async () => window.__CLV_IPC__.invoke('improve_set', { on: true }).then(() => 'saved', (e) => String(e)));
      assert.equal(answer, 'saved', c.name);
      assert.equal(record(dataHome).answer.on, true, c.name);
      assert.ok(c.kept(`${file}.damaged`), c.name);
    } finally {
      await app.stop();
    }
  }
});

// A data folder the program cannot write at its first start (read-only to
// this user): the record still lives in memory, so the status is the real
// one and consent holds for the run; saving the consent fails with its text;
// and once the folder can be written, the next save writes the whole record.
test('an unwritable data folder keeps the record in memory and writes it once it can', async () => {
  const root = mkdtempSync(join(tmpdir(), 'clv-unwritable-'));
  // Root writes and changes the mode of every folder; this program runs
  // without that power, as a user's does.
  const asUser = join(root, 'calvora-as-user');
  const caps = '-dac_override,-dac_read_search,-fowner';
  writeFileSync(asUser, `#!/bin/sh\nexec setpriv --inh-caps ${caps} --bounding-set ${caps} -- "${program}" "$@"\n`);
  chmodSync(asUser, 0o755);
  const dataHome = join(root, 'data');
  const folder = join(dataHome, 'com.calvora.desktop');
  mkdirSync(join(folder, 'webkit'), { recursive: true });  // the page's storage still works
  chownSync(folder, 65534, 65534);
  chmodSync(folder, 0o555);
  const invoke = (name, args) =>
    app.run(async (name, args) => window.__CLV_IPC__.invoke(name, args).then((s) => ({ status: s }), (e) => ({ error: String(e) })), name, args);
  const app = await Desktop.start(asUser, { dataHome });
  try {
    await app.ready();
    assert.ok(!existsSync(join(folder, 'improve.json')));
    const status = (await invoke('improve_status', {})).status;
    assert.deepEqual([status.version, status.ask, status.answered, status.on], ['1.4.5', true, false, false]);

    const refused = await invoke('improve_set', { on: true });
    assert.equal(refused.error, 'บันทึกการตั้งค่าลงเครื่องไม่ได้ (ดิสก์เต็มหรือเขียนโฟลเดอร์ไม่ได้): ค่านี้ใช้ได้จนปิดโปรแกรม ครั้งหน้าอาจกลับเป็นค่าเดิม');
    assert.equal((await invoke('improve_status', {})).status.on, true, 'the answer holds for this run');
    assert.ok(!existsSync(join(folder, 'improve.json')));

    chownSync(folder, 0, 0);
    chmodSync(folder, 0o700);
    const saved = await invoke('improve_set', { on: true });
    assert.equal(saved.status?.on, true, saved.error);
    const written = record(dataHome);
    assert.equal(written.running, true);
    assert.equal(written.answer.on, true);
    assert.match(written.id, /^[0-9a-f]{32}$/);
    await app.invokeEnding('quit_app');
    assert.equal(await app.exitCode(), 0);
    assert.equal(record(dataHome).running, false);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
