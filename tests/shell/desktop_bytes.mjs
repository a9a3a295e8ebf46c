// The desktop program's IPC roads, in the real program under Xvfb: raw-bytes
// answers through the web-process extension (file descriptors and sealed
// memfds), the frames that may and may not call, every request body form on
// both roads, and the file plugin's read scope widened by what the user chose.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, readlinkSync, rmSync, mkdirSync, symlinkSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;
const sha = (buf) => createHash('sha256').update(buf).digest('hex');

// In the page: the SHA-256 of what a bytes command answered, and its length.
const digestOf = async (cmd, args) => {
  const buf = await window.__CLV_IPC__.invoke(cmd, args);
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
  return { isBuffer: buf instanceof ArrayBuffer, size: buf.byteLength, hex: [...d].map((b) => b.toString(16).padStart(2, '0')).join('') };
};

// The program's process and its web process, found through /proc.
function processes(program, display) {
  const out = { ui: null, web: [] };
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const exe = readlinkSync(`/proc/${pid}/exe`);
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (exe === program && env.includes(`DISPLAY=${display}`)) out.ui = pid;
    } catch {}
  }
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (ppid === out.ui && readlinkSync(`/proc/${pid}/exe`).includes('WebKitWebProcess')) out.web.push(pid);
    } catch {}
  }
  return out;
}
// What each descriptor of a process points at.
const fdTargets = (pid) => readdirSync(`/proc/${pid}/fd`).map((fd) => {
  try { return readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return 'gone'; }
});
// WebKit's memory monitor opens its /proc and /sys files some seconds after
// start, whenever its thread gets to it; they are none of the bridge's.
const openFds = (pid) => fdTargets(pid).filter((t) => !/^\/(proc|sys)\//.test(t)).length;
// Descriptors of answers: the answered file itself, or a memfd of either side.
const answerFds = (pid, file) => fdTargets(pid).filter((t) => t === file || t.startsWith('/memfd:clv-'));

function makeZip(dir, member) {
  const zip = join(dir, 'set.zip');
  const r = spawnSync('python3', ['-c', `import zipfile,sys
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[2], 'a.bin')`, zip, member]);
  assert.equal(r.status, 0, String(r.stderr));
  return zip;
}

// Each body form a page can send, straight to the IPC path (never through the bridge).
const postEachBody = async () => {
  const forms = {
    blob: () => new Blob([new Uint8Array(4096)]),
    typedBlob: () => new Blob(['{}'], { type: 'application/json' }),
    formData: () => { const f = new FormData(); f.append('f', new Blob([new Uint8Array(10)]), 'x.bin'); return f; },
    arrayBuffer: () => new ArrayBuffer(64),
    string: () => '{}',
    empty: () => undefined,
  };
  const out = {};
  for (const [name, make] of Object.entries(forms)) {
    const r = await fetch('/__clv_ipc__/take_opened', { method: 'POST', body: make() });
    out[name] = [r.status, await r.json()];
  }
  return out;
};

test('raw bytes come through the web-process extension, whole and only to the page that asked', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-bytes-'));
  const big = randomBytes(3 * 1024 * 1024 + 17);
  writeFileSync(join(dir, 'big.bin'), big);
  writeFileSync(join(dir, 'empty.bin'), Buffer.alloc(0));
  const zip = makeZip(dir, join(dir, 'big.bin'));
  const app = await Desktop.start(program);
  try {
    await app.ready();
    // The extension's function is the bridge's alone.
    assert.equal(await app.run(async () => typeof window.__CLV_CALL__), 'undefined');

    // A file travels as its descriptor, a deflated ZIP member as a sealed memfd.
    const digest = `async (cmd, args) => (${digestOf})(cmd, args)`;
    const file = await app.run(digest, 'plugin:fs|read_file', { path: join(dir, 'big.bin') });
    assert.deepEqual(file, { isBuffer: true, size: big.length, hex: sha(big) });
    const member = await app.run(digest, 'zip_entry', { path: zip, index: 0 });
    assert.deepEqual(member, { isBuffer: true, size: big.length, hex: sha(big) });
    const empty = await app.run(digest, 'plugin:fs|read_file', { path: join(dir, 'empty.bin') });
    assert.equal(empty.size, 0);
    // Eight at a time, as the loader asks.
    const many = await app.run(async (path) => {
      const all = await Promise.all(Array.from({ length: 24 }, () => window.__CLV_IPC__.invoke('plugin:fs|read_file', { path })));
      return all.map((b) => b.byteLength);
    }, join(dir, 'big.bin'));
    assert.deepEqual(new Set(many), new Set([big.length]));

    // Failures and JSON answers pass unchanged.
    assert.equal(
      await app.run(async (path) => window.__CLV_IPC__.invoke('plugin:fs|read_file', { path }).then(() => 'answered', (e) => e), join(dir, 'none')),
      `failed to open file at path: ${join(dir, 'none')} with error: No such file or directory`,
    );
    assert.deepEqual(await app.run(async () => window.__CLV_IPC__.invoke('take_opened')), []);

    // A raw body travels the other way; a view into a larger buffer sends only its part.
    await app.run(async (path) => {
      const whole = new Uint8Array(1000).map((_, i) => i & 255);
      await window.__CLV_IPC__.invoke('plugin:fs|write_file', whole.subarray(10, 510), { headers: { path: encodeURIComponent(path) } });
    }, join(dir, 'written.bin'));
    assert.deepEqual([...readFileSync(join(dir, 'written.bin'))], Array.from({ length: 500 }, (_, i) => (i + 10) & 255));

    // Every argument form through the bridge: answered or refused, never a crash.
    const forms = await app.run(async (path) => {
      const ipc = window.__CLV_IPC__;
      const settle = (p) => p.then((v) => ['answered', v instanceof ArrayBuffer ? v.byteLength : v], (e) => ['refused', String(e)]);
      const h = { headers: { path: encodeURIComponent(path) } };
      return {
        blob: await settle(ipc.invoke('plugin:fs|write_file', new Blob([new Uint8Array([1, 2, 3])]), h)),
        arrayBuffer: await settle(ipc.invoke('plugin:fs|write_file', new Uint8Array([4, 5]).buffer, h)),
        formData: await settle(ipc.invoke('take_opened', new FormData())),
        string: await settle(ipc.invoke('take_opened', 'text')),
        empty: await settle(ipc.invoke('take_opened')),
      };
    }, join(dir, 'forms.bin'));
    assert.deepEqual(forms.blob, ['answered', null]);
    assert.deepEqual(forms.arrayBuffer, ['answered', null]);
    assert.deepEqual(forms.formData, ['refused', 'IPC arguments are an object of named values or raw bytes']);
    assert.equal(forms.string[0], 'answered');
    assert.deepEqual(forms.empty, ['answered', []]);
    assert.deepEqual([...readFileSync(join(dir, 'forms.bin'))], [4, 5]);

    // Straight to the IPC path, every body form is refused with a text.
    const posted = await app.run(`async () => (${postEachBody})()`);
    for (const [form, answer] of Object.entries(posted))
      assert.deepEqual(answer, [400, "IPC calls are accepted only from the application's own pages"], form);

    // Frames inside the page: none gets the extension's function or the
    // bridge, and a request from a sandboxed or srcdoc frame is refused
    // before its command runs (the emit never arrives). The driver runs the
    // probe inside each frame, as a script of that frame.
    await app.run(async () => {
      window.__heard = 0;
      window.__CLV_IPC__.listen('frame-probe', () => window.__heard++);
      for (const sandbox of ['allow-scripts', null]) {
        const f = document.createElement('iframe');
        if (sandbox) f.setAttribute('sandbox', sandbox);
        f.srcdoc = '<p>frame</p>';
        document.body.append(f);
        await new Promise((r) => f.addEventListener('load', r, { once: true }));
      }
    });
    // A text body needs no CORS preflight, so the request itself reaches the
    // program; the sandboxed frame cannot read the refusal (its origin is
    // opaque), but the command must not run.
    const probe = async () => ({
      call: typeof window.__CLV_CALL__,
      ipc: typeof window.__CLV_IPC__,
      answer: await fetch('/__clv_ipc__/plugin%3Aevent%7Cemit', {
        method: 'POST',
        body: JSON.stringify({ event: 'frame-probe', payload: 1 }),
      }).then((x) => x.json(), (e) => String(e)),
    });
    const refusal = "IPC calls are accepted only from the application's own pages";
    assert.deepEqual(await app.runInFrame(0, probe), { call: 'undefined', ipc: 'undefined', answer: 'TypeError: Load failed' });
    assert.deepEqual(await app.runInFrame(1, probe), { call: 'undefined', ipc: 'undefined', answer: refusal });
    await sleep(300);
    assert.equal(await app.run(async () => window.__heard), 0);

    // A reload while answers are on their way: the new page gets nothing of
    // them, the program lives on, and no descriptor is left open.
    const procs = processes(program, app.display);
    assert.ok(procs.ui && procs.web.length >= 1, 'found the program and its web process');
    // A plain reload first, so what any reload opens is in the baseline.
    await app.reload();
    await app.ready();
    await sleep(500);
    const before = [openFds(procs.ui), ...procs.web.map(openFds)];
    await app.run(async (path) => {
      for (let i = 0; i < 40; i++) window.__CLV_IPC__.invoke('plugin:fs|read_file', { path }).catch(() => {});
    }, join(dir, 'big.bin'));
    await app.reload();
    await app.ready();
    const after = await app.run(digest, 'plugin:fs|read_file', { path: join(dir, 'big.bin') });
    assert.equal(after.hex, sha(big));
    // Answers still on their way are closed as they arrive.
    let now = [];
    let held = [];
    const all = [procs.ui, ...procs.web];
    const settled = () => {
      now = all.map(openFds);
      held = all.flatMap((pid) => answerFds(pid, join(dir, 'big.bin')));
      return held.length === 0 && now.every((n, i) => n <= before[i] + 4);
    };
    await waitFor('the descriptors to close', async () => settled(), 10000).catch(() => {});
    assert.ok(settled(), `descriptors ${before} -> ${now}, answers still held: ${held.join(' ')}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('without the extension the scheme carries every call, and no request body crashes it', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-scheme-'));
  const data = randomBytes(300 * 1024);
  writeFileSync(join(dir, 'a.bin'), data);
  const app = await Desktop.start(program, { env: { CLV_NO_WEB_EXTENSION: '1' } });
  try {
    await app.ready();
    const digest = `async (cmd, args) => (${digestOf})(cmd, args)`;
    assert.deepEqual(await app.run(digest, 'plugin:fs|read_file', { path: join(dir, 'a.bin') }), { isBuffer: true, size: data.length, hex: sha(data) });
    const posted = await app.run(`async () => (${postEachBody})()`);
    for (const [form, answer] of Object.entries(posted))
      assert.deepEqual(answer, [400, "IPC calls are accepted only from the application's own pages"], form);
    // Through the bridge: a Blob becomes bytes, FormData is refused in the page.
    const forms = await app.run(async (path) => {
      const ipc = window.__CLV_IPC__;
      const settle = (p) => p.then((v) => ['answered', v], (e) => ['refused', String(e)]);
      return {
        blob: await settle(ipc.invoke('plugin:fs|write_file', new Blob([new Uint8Array([9, 8, 7])]), { headers: { path: encodeURIComponent(path) } })),
        formData: await settle(ipc.invoke('take_opened', new FormData())),
        empty: await settle(ipc.invoke('take_opened')),
      };
    }, join(dir, 'blob.bin'));
    assert.deepEqual(forms.blob, ['answered', null]);
    assert.deepEqual(forms.formData, ['refused', 'IPC arguments are an object of named values or raw bytes']);
    assert.deepEqual(forms.empty, ['answered', []]);
    assert.deepEqual([...readFileSync(join(dir, 'blob.bin'))], [9, 8, 7]);
    // The program is still there and answering.
    assert.equal(await app.run(async () => window.__CLV_IPC__.invoke('plugin:app|version')), '1.4.5');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('what the user chose outside the home folder becomes readable, and nothing else', async () => {
  // Outside $HOME, as studies under /srv or /data are.
  const dir = mkdtempSync(join(tmpdir(), 'clv-chosen-'));
  mkdirSync(join(dir, 'study/series'), { recursive: true });
  mkdirSync(join(dir, 'private'));
  for (const f of ['alone.dcm', 'beside.dcm', 'study/series/1.dcm', 'private/secret', 'picked.dcm'])
    writeFileSync(join(dir, f), f);
  symlinkSync(join(dir, 'private'), join(dir, 'study/out'));
  const app = await Desktop.start(program, { args: [join(dir, 'alone.dcm'), join(dir, 'study')] });
  try {
    await app.ready();
    const read = (path) => app.run(async (path) =>
      window.__CLV_IPC__.invoke('plugin:fs|read_file', { path }).then((b) => new TextDecoder().decode(b), (e) => String(e)), path);
    // The command line: the file itself, and the folder with its tree.
    assert.equal(await read(join(dir, 'alone.dcm')), 'alone.dcm');
    assert.equal(await read(join(dir, 'study/series/1.dcm')), 'study/series/1.dcm');
    for (const p of ['beside.dcm', 'study/out/secret', 'study/../beside.dcm', 'picked.dcm'])
      assert.equal(await read(join(dir, p)), `forbidden path: ${join(dir, p)}`);
    // Writing stays where it was.
    const write = await app.run(async (path) =>
      window.__CLV_IPC__.invoke('plugin:fs|write_file', new Uint8Array([1]), { headers: { path: encodeURIComponent(path) } })
        .then(() => 'written', (e) => String(e)), join(dir, 'study/new.png'));
    assert.equal(write, `forbidden path: ${join(dir, 'study/new.png')}`);

    // The open dialog: the file the user picks there joins the scope.
    await app.run(async () => {
      window.__picked = null;
      window.__CLV_IPC__.invoke('plugin:dialog|open', { multiple: true, title: 'clv-pick' }).then((p) => (window.__picked = p), (e) => (window.__picked = String(e)));
    });
    let dialog = '';
    await waitFor('the open dialog', () => (dialog = (app.xdotoolMaybe('search', '--onlyvisible', '--name', 'clv-pick') || '').trim()), 15000);
    await sleep(500);
    app.xdotool('windowfocus', '--sync', dialog.split('\n')[0]);
    app.xdotool('key', 'ctrl+l');
    await sleep(300);
    app.xdotool('type', '--delay', '5', join(dir, 'picked.dcm'));
    await sleep(300);
    app.xdotool('key', 'Return');
    await waitFor('the picked path', () => app.run(async () => window.__picked !== null));
    assert.deepEqual(await app.run(async () => window.__picked), [join(dir, 'picked.dcm')]);
    assert.equal(await read(join(dir, 'picked.dcm')), 'picked.dcm');
    assert.equal(await read(join(dir, 'beside.dcm')), `forbidden path: ${join(dir, 'beside.dcm')}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
