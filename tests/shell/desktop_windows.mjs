// Viewer windows on one monitor: the second window of a set opens beside its
// caller, new windows take the next patient sets with their titles, and a
// fourth patient is refused with the limit text. (How windows spread over
// several monitors is tested against a record of monitors in the unit tests:
// Xvfb here offers no second monitor.)
import assert from 'node:assert/strict';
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
