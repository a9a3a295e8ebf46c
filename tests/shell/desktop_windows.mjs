// Viewer windows on one monitor: the second window of a set opens beside its
// caller, new windows take the next patient sets with their titles, and a
// fourth patient is refused with the limit text. Under a window manager the
// companion window comes up without the keyboard focus, on one monitor (Xvfb)
// and as the automatic second window on two (Xorg's dummy driver). (Where
// windows go on several monitors is tested against a record of monitors in
// the unit tests.)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;

function windowsNamed(app, pattern) {
  let ids = '';
  try {
    ids = app.xdotool('search', '--onlyvisible', '--name', pattern);
  } catch {
    return [];
  }
  return ids.split('\n').filter(Boolean).map((id) => {
    const [, x, y] = app.xdotool('getwindowgeometry', id).match(/Position: (-?\d+),(-?\d+)/);
    return { x: Number(x), y: Number(y), name: app.xdotool('getwindowname', id).trim() };
  });
}

test('viewer windows open, are titled by their set and are limited to three patients', async () => {
  const app = await Desktop.start(program);
  try {
    await app.ready();
    const invoke = (cmd) => app.run(async (cmd) => window.__CLV_IPC__.invoke(cmd).then((v) => v, (e) => `failed: ${e}`), cmd);
    assert.equal(await invoke('extended_desktop'), false);
    assert.equal(await invoke('second_window'), null);
    await waitFor('the second window', () => windowsNamed(app, '^Calvora$').length === 2);
    const [a, b] = windowsNamed(app, '^Calvora$').sort((p, q) => p.x - q.x);
    assert.deepEqual([b.x - a.x, b.y - a.y], [48, 48]);

    assert.equal(await invoke('new_window'), null);
    assert.equal(await invoke('new_window'), null);
    await waitFor('the patient windows', () => windowsNamed(app, 'คนไข้อีกคน').length === 2);
    assert.deepEqual(windowsNamed(app, 'คนไข้อีกคน').map((w) => w.name).sort(),
      ['Calvora (คนไข้อีกคน 2)', 'Calvora (คนไข้อีกคน 3)']);
    assert.equal(await invoke('new_window'), 'failed: เปิดได้ไม่เกิน 3 คนไข้พร้อมกัน: ปิดหน้าต่างที่อ่านเสร็จแล้วก่อน');
  } finally {
    await app.stop();
  }
});

/** The X window openbox calls active, and the top-level ids of the windows titled `Calvora`, by their place. */
function focusState(app) {
  const active = app.xdotoolMaybe('getactivewindow')?.trim() ?? null;
  const ids = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').split('\n').filter(Boolean);
  const placed = ids.map((id) => ({ id, x: Number(app.xdotool('getwindowgeometry', id).match(/Position: (-?\d+),/)[1]) })).sort((a, b) => a.x - b.x);
  return { active, windows: placed.map((w) => w.id) };
}

/** Waits until openbox manages `count` viewer windows (mapped and framed). */
const managed = (app, count) =>
  waitFor(`${count} managed windows`, () => {
    const ids = app.xdotoolMaybe('search', '--onlyvisible', '--name', '^Calvora$')?.split('\n').filter(Boolean) ?? [];
    return ids.length === count && ids.every((id) => /_NET_FRAME_EXTENTS\(CARDINAL\)/.test(spawnSync('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { env: app.env, encoding: 'utf8' }).stdout ?? ''));
  }, 60000);

test('on one monitor the second window opens beside its caller without taking the focus', async () => {
  const app = await Desktop.start(program, { windowManager: true });
  try {
    await app.ready();
    await managed(app, 1);
    const [main] = focusState(app).windows;
    app.xdotool('windowactivate', '--sync', main);
    assert.equal(await app.run(async () => window.__CLV_IPC__.invoke('second_window').then((v) => v, (e) => `failed: ${e}`)), null);
    await managed(app, 2);
    const { active, windows } = focusState(app);
    assert.equal(windows.length, 2);
    assert.equal(active, main, `the caller keeps the focus (active ${active}, windows ${windows})`);
  } finally {
    await app.stop();
  }
});

test('on two monitors the automatic second window opens on the other one without taking the focus', async () => {
  const app = await Desktop.start(program, { windowManager: true, twoMonitors: true });
  try {
    await app.ready();
    assert.equal(await app.run(async () => window.__CLV_IPC__.invoke('extended_desktop')), true);
    await managed(app, 2);
    const { active, windows } = focusState(app);
    const [main, second] = windows;
    assert.ok(Number(app.xdotool('getwindowgeometry', second).match(/Position: (-?\d+),/)[1]) >= 1920, 'the second window is on the right monitor');
    assert.equal(active, main, `the main window keeps the focus (active ${active}, windows ${windows})`);
  } finally {
    await app.stop();
  }
});
