// Files and links from the desktop reach the one running viewer: a second
// start of the program hands its file over and ends with 0, a calvora: link
// opened through the desktop entry reaches the window, and a page that
// reloads lets go of the archive it had opened.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { homedir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';
import { namedPss } from '../../bench/process-memory.mjs';

const program = process.env.CALVORA;
const entryScript = resolve(dirname(fileURLToPath(import.meta.url)), '../../scripts/desktop-entry.sh');

test('a second start and a calvora: link reach the running window; a reload frees its archive', async () => {
  // The page reads files through the file plugin, which reaches only $HOME.
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-opened-'));
  makeSlice(dir);
  const app = await Desktop.start(program);
  try {
    await app.ready();
    await app.run(async () => {
      window.__opened = 0;
      window.__CLV_IPC__.listen('clv-opened', () => window.__opened++);
    });

    // From a shell in the file's folder, with a relative path.
    const second = app.launch(['slice.dcm'], { cwd: dir });
    assert.equal(second.status, 0, second.stderr);
    await waitFor('the handed-over image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    assert.equal(await app.run(async () => window.__opened), 1);

    // Through the desktop entry, as a browser or file manager opens a link.
    const env = { ...app.env, XDG_CONFIG_HOME: join(app.dir, 'config'), XDG_CURRENT_DESKTOP: '' };
    let r = spawnSync('bash', [entryScript, program], { env, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    r = spawnSync('xdg-open', ['calvora:open?hn=123456789'], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    await waitFor('the link', () => app.run(async () => window.__opened === 2));
    // A link whose HN is no HN (ten digits) is dropped without a word.
    r = spawnSync('xdg-open', ['calvora://hn/1234567890'], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    await waitFor('the bad link', () => app.run(async () => window.__opened === 3));
    await waitFor('the page to take it', () => app.run(async () => new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(true), 300)))));
    assert.doesNotMatch(await app.run(async () => document.body.textContent), /ลิงก์/);

    // An archive the page opened is held for it until the page starts again.
    const tarball = join(dir, 'two.tar');
    copyFileSync(join(dir, 'slice.dcm'), join(dir, 'a.dcm'));
    copyFileSync(join(dir, 'slice.dcm'), join(dir, 'b.dcm'));
    const size = statSync(join(dir, 'a.dcm')).size;
    assert.equal(spawnSync('tar', ['-cf', tarball, '-C', dir, 'a.dcm', 'b.dcm']).status, 0);
    const take = (index) => app.run(async (path, index) => window.__CLV_IPC__.invoke('archive_entry', { path, index })
      .then((v) => `bytes ${v.byteLength}`, (e) => `failed: ${e}`), tarball, index);
    const listed = await app.run(async (path) => window.__CLV_IPC__.invoke('archive_open', { path, listed: 0 }), tarball);
    assert.equal(listed.files.length, 2);
    assert.equal(await take(listed.files[0][0]), `bytes ${size}`);
    await app.reload();
    await waitFor('the reloaded page', async () => {
      try {
        return await app.run(async () => document.readyState === 'complete' && window.__opened === undefined);
      } catch {
        return false;
      }
    });
    assert.match(await take(listed.files[1][0]), /^failed: ไฟล์นี้ไม่อยู่ในหน่วยความจำแล้ว/);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The web engine collects as the page allocates, so an idle page kept what a
// closed study held (its files' bytes, its decoded frames) for minutes.
test('the bridge collects the page garbage at once, and Close All has it collect what the closed study held', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-collect-'));
  makeSlice(dir);
  const app = await Desktop.start(program);
  try {
    await app.ready();
    // The extension's function is the bridge's alone.
    assert.equal(await app.run(async () => typeof window.__CLV_COLLECT__), 'undefined');
    // A buffer nothing reaches is gone once the collection has run.
    await app.run(async () => {
      window.__probe = new WeakRef(new ArrayBuffer(1 << 20));
    });
    await app.run(async () => window.__CLV_IPC__.collectGarbage());
    assert.equal(await app.run(async () => window.__probe.deref() === undefined), true);
    // What the engine's allocator holds free goes back to the system with the
    // collection, not when its scavenger next passes.
    const webProcess = () => namedPss(app.driver.pid, 'WebKitWebProces', { skip: 1 });
    const HELD = 200 << 20;
    await app.run(async (bytes) => {
      window.__held = Array.from({ length: bytes >> 19 }, () => new Uint8Array(1 << 19).fill(1));
    }, HELD);
    const holding = webProcess();
    await app.run(async () => {
      delete window.__held;
      window.__CLV_IPC__.collectGarbage();
    });
    const after = webProcess();
    assert.ok(holding - after > HELD / 2, `web process ${holding >> 20} MB holding, ${after >> 20} MB right after the collection`);

    const second = app.launch(['slice.dcm'], { cwd: dir });
    assert.equal(second.status, 0, second.stderr);
    await waitFor('the image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    // A buffer that outlived a full collection is left to the next one, which
    // an idle page does not start; Close All does.
    await app.run(async () => {
      window.__held = new ArrayBuffer(1 << 20);
      window.__probe = new WeakRef(window.__held);
    });
    await app.run(async () => window.__CLV_IPC__.collectGarbage());
    await app.run(async () => {
      delete window.__held;
    });
    assert.equal(await app.run(async () => window.__probe.deref() instanceof ArrayBuffer), true);
    await app.run(async () => {
      [...document.querySelectorAll('.sb-foot button')].find((b) => b.textContent.includes('Close All')).click();
    });
    await waitFor('the closed study collected', () => app.run(async () => window.__probe.deref() === undefined), 30000);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
