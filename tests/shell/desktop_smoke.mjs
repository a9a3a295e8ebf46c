// The real desktop program under Xvfb: the page comes from the embedded
// table, commands go through the real bridge, the capability table refuses
// what it does not grant, local storage survives a restart, and quit_app ends
// the program with code 0.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.argv[2] || process.env.CALVORA;
const dataHome = mkdtempSync(join(tmpdir(), 'clv-smoke-data-'));

test('the desktop program answers its page and quits cleanly', async () => {
  const app = await Desktop.start(program, { dataHome });
  try {
    await app.ready();
    const label = await app.run(async () => window.__CLV_IPC__.label);
    assert.equal(label, 'main');

    // A command of the program through the bridge, and one the program lacks.
    assert.deepEqual(await app.run(async () => window.__CLV_IPC__.invoke('take_opened')), []);
    const missing = await app.run(async () =>
      window.__CLV_IPC__.invoke('Quit_app').then(() => 'answered', (e) => e));
    assert.equal(missing, 'Command Quit_app not found');
    const badArgs = await app.run(async () =>
      window.__CLV_IPC__.invoke('plugin:fs|read_file', { path: 7 }).then(() => 'answered', (e) => e));
    assert.equal(badArgs, 'invalid args `path` for command `plugin:fs|read_file`: invalid type: integer `7`, expected a string');

    const bytesForJson = await app.run(async () =>
      window.__CLV_IPC__.invoke('zip_entry', new Uint8Array([1, 2, 3])).then(() => 'answered', (e) => e));
    assert.equal(
      bytesForJson,
      'invalid args `path` for command `zip_entry`: command zip_entry expected a value for key path but the IPC call used a bytes payload',
    );
    // Only the bridge may post to the IPC path; a script's own request is refused unread.
    const direct = await app.run(async () =>
      fetch('/__clv_ipc__/take_opened', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{' })
        .then((r) => r.json()));
    assert.equal(direct, "IPC calls are accepted only from the application's own pages");

    // The capability table and the file scope.
    const refused = await app.run(async () =>
      window.__CLV_IPC__.invoke('plugin:fs|read_dir', { path: '/' }).then(() => 'answered', (e) => e));
    assert.equal(refused, 'Command plugin:fs|read_dir not allowed by ACL');
    const outside = await app.run(async () =>
      window.__CLV_IPC__.invoke('plugin:fs|read_file', { path: '/etc/hostname' }).then(() => 'answered', (e) => e));
    assert.equal(outside, 'forbidden path: /etc/hostname');

    const version = await app.run(async () => window.__CLV_IPC__.invoke('plugin:app|version'));
    assert.equal(version, '1.4.5');
    assert.deepEqual(
      await app.run(async () => Promise.all(['is_fullscreen', 'title'].map((c) => window.__CLV_IPC__.invoke(`plugin:window|${c}`)))),
      [false, 'Calvora'],
    );

    // Pages never leave the app's origin, nor open windows of their own.
    const opened = await app.run(async () => {
      const w = window.open('http://127.0.0.1:9/');
      location.href = 'http://127.0.0.1:9/elsewhere';
      await new Promise((r) => setTimeout(r, 500));
      return w === null;
    });
    assert.equal(opened, true);
    assert.match(await app.run(async () => location.href), /^clv:\/\/app\//);

    // Assets: only what the table holds, with the right types.
    const status = await app.run(async () => (await fetch('/no/such/file.js')).status);
    assert.equal(status, 404);
    const type = await app.run(async () => (await fetch('/index.html')).headers.get('Content-Type'));
    assert.match(type, /^text\/html/);

    // Events reach the page as data.
    const echoed = await app.run(async () => {
      const ipc = window.__CLV_IPC__;
      return new Promise((resolve) => {
        const stop = ipc.listen('smoke-echo', (payload) => {
          stop();
          resolve(payload);
        });
        ipc.emit('smoke-echo', { text: '</script><b>"x"</b>' });
      });
    });
    assert.deepEqual(echoed, { text: '</script><b>"x"</b>' });

    // confirm answers a promise through the native dialog; alert returns at once.
    // (Called after the script has returned: the driver answers nothing while a dialog is open.)
    await app.run(async () => {
      setTimeout(() => {
        window.__alertResult = typeof window.alert('แจ้ง');
        const answer = window.confirm('ยืนยัน?');
        window.__confirmIsPromise = answer instanceof Promise;
        answer.then((v) => (window.__confirmed = v));
      }, 300);
    });
    await waitFor('the alert', () => app.dialogText());
    assert.equal(await app.dialogText(), 'แจ้ง');
    await app.answerDialog(true);
    await waitFor('the confirm dialog', async () => (await app.dialogText()) === 'ยืนยัน?');
    await app.answerDialog(true);
    assert.deepEqual(
      await app.run(async () => [window.__alertResult, window.__confirmIsPromise, window.__confirmed]),
      ['undefined', true, true],
    );

    // A mouse side button reaches the page as clv-side-button, never as a
    // real mouse event (the page may make its own); the right button still
    // reaches the page as itself.
    await app.run(async () => {
      window.__input = [];
      window.__CLV_IPC__.listen('clv-side-button', (p) => window.__input.push(`side ${p.phase} ${p.button} ${p.key}`));
      for (const type of ['mousedown', 'mouseup', 'contextmenu'])
        window.addEventListener(type, (e) => e.isTrusted && window.__input.push(`${type} ${e.button}`), true);
    });
    app.xdotool('mousemove', '400', '300');
    app.xdotool('click', '8');
    await waitFor('the side button', async () => (await app.run(async () => window.__input.length)) >= 2);
    app.xdotool('click', '3');
    await waitFor('the right click', async () => (await app.run(async () => window.__input)).includes('contextmenu 2'));
    const input = await app.run(async () => window.__input);
    assert.deepEqual(input.slice(0, 2), ['side down 3 false', 'side up 3 false']);
    assert.deepEqual(input.filter((e) => /^mouse\w+ [34]$/.test(e)), []);
    assert.ok(input.includes('mousedown 2'));
    app.xdotool('key', 'Escape');

    await app.run(async () => localStorage.setItem('clv.smoke', 'kept'));
    await app.invokeEnding('quit_app');
    assert.equal(await app.exitCode(), 0);
  } finally {
    await app.stop();
  }

  // Local storage lives in the one persistent store of the data folder.
  const again = await Desktop.start(program, { dataHome });
  try {
    await again.ready();
    assert.equal(await again.run(async () => localStorage.getItem('clv.smoke')), 'kept');
  } finally {
    await again.stop();
  }
});

test('back and forward keys: a held key\'s repeats send nothing, a real press of another key does', async () => {
  const app = await Desktop.start(program, { dataHome: mkdtempSync(join(tmpdir(), 'clv-keys-data-')) });
  try {
    await app.ready();
    await app.run(async () => {
      window.__side = [];
      window.__CLV_IPC__.listen('clv-side-button', (p) => window.__side.push(`${p.phase} ${p.button} ${p.key}`));
    });
    const id = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    app.xdotool('windowfocus', '--sync', id);
    app.xdotool('mousemove', '400', '300');
    // A press of a key that is down already is what the X server sends as an automatic repeat.
    for (const step of [
      ['keydown', 'ctrl'],
      ['keydown', 'bracketleft'],
      ['keydown', 'bracketleft'], // repeat
      ['keydown', 'bracketright'],
      ['keydown', 'bracketleft'], // repeat of "[", still held under "]"
      ['keyup', 'bracketright'],
      ['keyup', 'bracketleft'], // its button was let go already: passes to the page
      ['keydown', 'Left'],
      ['keydown', 'bracketleft'], // a real press of another back key
      ['keyup', 'bracketleft'],
      ['keyup', 'Left'],
      ['keyup', 'ctrl'],
    ]) app.xdotool(...step);
    // The forward mouse button last: once it arrives, every key before it has been handled.
    app.xdotool('click', '9');
    await waitFor('the forward button', async () => (await app.run(async () => window.__side)).includes('up 4 false'));
    assert.deepEqual(await app.run(async () => window.__side), [
      'down 3 true', 'up 3 true', 'down 4 true', 'up 4 true',
      'down 3 true', 'up 3 true', 'down 3 true', 'up 3 true',
      'down 4 false', 'up 4 false',
    ]);
  } finally {
    await app.stop();
  }
});

test('a first start shows only the agreement; refusing it ends the program with code 0', async () => {
  const app = await Desktop.start(program, { dataHome: mkdtempSync(join(tmpdir(), 'clv-eula-data-')), acceptEula: false });
  try {
    await app.ready();
    await waitFor('the agreement', () => app.run(async () => !!document.querySelector('.eula-card')), 60000);
    const gate = await app.run(async () => {
      const card = document.querySelector('.eula-card');
      const accept = [...card.querySelectorAll('button')].find((b) => b.textContent === 'ยอมรับ');
      return { card: card.getAttribute('aria-label'), acceptDisabled: accept.disabled, viewer: !!document.querySelector('.cell') };
    });
    assert.deepEqual(gate, { card: 'ข้อตกลงการใช้งาน', acceptDisabled: true, viewer: false });

    // The documents served with the page; the notices list what is really shipped.
    const docs = await app.run(async () => {
      const text = async (p) => (await fetch(p)).text();
      return { eula: await text('/EULA.html'), privacy: await text('/PRIVACY.html'), notices: await text('/THIRD-PARTY-NOTICES.txt') };
    });
    assert.match(docs.eula, /สำหรับดูประกอบเท่านั้น ไม่ใช้เป็น primary diagnosis/);
    assert.match(docs.privacy, /ฉบับ 1/);
    for (const shipped of [/^dcmjs \S+ — MIT$/m, /^@cornerstonejs\/core \S+ — MIT$/m, /^libdcmtk17 /m, /^libwebkit2gtk-4\.1-0 /m, /^libunrar5 /m,
      /^libavcodec59 /m, /^libllvm14 /m])
      assert.match(docs.notices, shipped);

    await app.run(async () => {
      const refuse = [...document.querySelectorAll('.eula-buttons button')].find((b) => b.textContent === 'ไม่ยอมรับ');
      setTimeout(() => refuse.click(), 100);
    });
    assert.equal(await app.exitCode(), 0);
  } finally {
    await app.stop();
  }
});
