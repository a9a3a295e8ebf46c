// The page's online services in the real program against the stand-in
// maker's server over HTTPS on loopback: an offered update opens the prompt,
// "later" leaves it offered in the status bar, and installing it from the
// settings shows the download's progress and restarts into the new version;
// the consent card records the user's answer; feedback naming a patient open
// in another window is held back, other feedback is sent and its reference shown.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { test, before, after } from 'node:test';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, waitFor } from './desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const onlineTests = resolve(here, '../online');
const built = process.env.CALVORA_STAND_IN;
// The secret half of the test build's update key; its configuration holds the public one.
const updateKey = process.env.CALVORA_TEST_UPDATE_KEY;
const work = mkdtempSync(join(tmpdir(), 'clv-online-desktop-'));
let server;
let origin;

// An install folder as the install leaves it: the program, its web extension,
// VERSION and the record of these files.
function programFolder(dir, version) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(built, join(dir, 'calvora'));
  cpSync(join(dirname(built), 'web-extensions'), join(dir, 'web-extensions'), { recursive: true });
  writeFileSync(join(dir, 'VERSION'), `${version}\n`);
  const files = ['VERSION', 'calvora', 'web-extensions', ...readdirSync(join(dir, 'web-extensions')).map((f) => `web-extensions/${f}`)];
  writeFileSync(join(dir, 'INSTALLED-FILES'), files.map((f) => `${f}\n`).join(''));
}

before(async () => {
  execFileSync('sh', [join(onlineTests, 'make_test_ca.sh'), join(work, 'ca')]);
  mkdirSync(join(work, 'files'));
  server = spawn('/usr/bin/python3', [join(onlineTests, 'maker_server.py'), '--port', '0', '--cert', join(work, 'ca', 'server.pem'),
    '--key', join(work, 'ca', 'server.key'), '--root', join(work, 'files')], { stdio: ['ignore', 'pipe', 'inherit'] });
  let told = '';
  server.stdout.on('data', (c) => (told += c));
  await waitFor('the stand-in server', () => /PORT \d+/.test(told), 10000);
  origin = `https://127.0.0.1:${/PORT (\d+)/.exec(told)[1]}`;
});

after(() => {
  server?.kill();
  rmSync(work, { recursive: true, force: true });
});

// The stand-in's control calls, trusting the test's own authority.
async function curlJson(path, body) {
  const args = ['-s', '--noproxy', '*', '--cacert', join(work, 'ca', 'ca.pem'), `${origin}${path}`];
  if (body !== undefined) args.push('--data-binary', JSON.stringify(body));
  return JSON.parse(execFileSync('curl', args, { encoding: 'utf8' }) || 'null');
}

test('an offered update: prompt at start, later, then install with progress and restart into it', async () => {
  const version = '9.9.9';
  // The package: the same program, announcing the new version.
  const staged = join(work, 'staged');
  programFolder(staged, version);
  const pkg = join(work, 'files', `calvora-${version}.tar.gz`);
  execFileSync('tar', ['-czf', pkg, '-C', staged, '.']);
  execFileSync('minisign', ['-S', '-s', updateKey, '-x', `${pkg}.minisig`, '-m', pkg], { stdio: 'ignore' });
  const b64 = (f) => readFileSync(f).toString('base64');
  const manifest = {
    version,
    notes: 'แก้บั๊ก · - เพิ่ม MPR\n* เร็วขึ้น',
    pub_date: '2026-03-05T10:00:00+07:00',
    platforms: { 'linux-x86_64': { url: `${origin}/files/calvora-${version}.tar.gz`, signature: b64(`${pkg}.minisig`) } },
  };
  await curlJson('/_control', { manifest: { status: 200, body: JSON.stringify(manifest) } });

  const installed = join(work, 'installed', 'calvora-app');
  programFolder(installed, '1.4.5');
  const app = await Desktop.start(join(installed, 'calvora'), {
    env: { CLV_TEST_MAKER_ORIGIN: origin, CLV_TEST_MAKER_CA: join(work, 'ca', 'ca.pem') },
  });
  try {
    await app.ready();
    // The first automatic check comes 3 s after start and opens the prompt.
    const prompt = await waitFor('the update prompt', () =>
      app.run(async () => {
        const card = document.querySelector('.update-prompt');
        if (!card) return null;
        return {
          title: card.querySelector('#update-prompt-title')?.textContent,
          versions: [...card.querySelectorAll('.update-versions dd')].map((d) => d.textContent),
          notes: [...card.querySelectorAll('.update-notes li')].map((li) => li.textContent),
          buttons: [...card.querySelectorAll('button')].map((b) => b.textContent),
          focused: document.activeElement?.textContent,
          inert: document.getElementById('root')?.hasAttribute('inert'),
        };
      }), 20000);
    assert.deepEqual(prompt, {
      title: 'มี Calvora เวอร์ชันใหม่',
      versions: [version, '1.4.5', '05/03/2026'],
      notes: ['แก้บั๊ก', 'เพิ่ม MPR', 'เร็วขึ้น'],
      buttons: ['ไว้ทีหลัง', 'อัปเดตเลย'],
      focused: 'อัปเดตเลย',
      inert: true,
    });

    // "Later": the prompt closes, nothing is downloaded, the status bar offers the version.
    const offered = await app.run(async () => {
      [...document.querySelectorAll('.update-prompt button')].find((b) => b.textContent === 'ไว้ทีหลัง').click();
      await new Promise((r) => setTimeout(r, 200));
      const button = [...document.querySelectorAll('.statusbar button')].find((b) => b.textContent.startsWith('อัปเดต '));
      return {
        open: !!document.querySelector('.update-prompt'),
        inert: document.getElementById('root').hasAttribute('inert'),
        button: button?.textContent,
        badge: !!document.querySelector('.statusbar .has-badge .badge-dot'),
      };
    });
    assert.deepEqual(offered, { open: false, inert: false, button: `อัปเดต ${version}`, badge: true });
    assert.ok(!(await curlJson('/_log')).requests.some((r) => r.path.startsWith('/files/')));

    // Installing from the settings' update tab: every state line the tab shows is recorded.
    const lines = await app.run(async (v) => {
      [...document.querySelectorAll('.statusbar button')].find((b) => b.textContent === `อัปเดต ${v}`).click();
      await new Promise((r) => setTimeout(r, 200));
      const seen = [document.querySelector('.update-box')?.textContent ?? ''];
      const note = () => {
        const t = document.querySelector('.update-box')?.textContent ?? '';
        if (t && seen.at(-1) !== t) seen.push(t);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      [...document.querySelectorAll('.update-box button')].find((b) => b.textContent === 'อัปเดตเลย').click();
      for (let i = 0; i < 3000 && !seen.some((t) => t.startsWith('ติดตั้งเวอร์ชัน')); i++) await new Promise((r) => setTimeout(r, 50));
      return seen;
    }, version).catch(() => null);
    // The page may already be gone (restarted) when the answer comes back.
    if (lines) {
      // The offer names the release day as DD/MM/YYYY.
      assert.ok(lines[0].startsWith(`มีเวอร์ชันใหม่ ${version} (ตอนนี้ 1.4.5) · 05/03/2026`), lines[0]);
      assert.ok(lines.some((t) => t.startsWith(`กำลังดาวน์โหลดเวอร์ชัน ${version}`)), lines.join('\n'));
      assert.ok(lines.some((t) => t === `ติดตั้งเวอร์ชัน ${version} แล้ว กำลังเปิดโปรแกรมใหม่…`), lines.join('\n'));
    }

    // restart_app ends this process with 0 and starts the installed program.
    assert.equal(await app.exitCode(60000), 0);
    assert.equal(readFileSync(join(installed, 'VERSION'), 'utf8').trim(), version);
    await waitFor('the restarted program', () => app.xdotoolMaybe('search', '--onlyvisible', '--name', '^Calvora$'), 20000);
    const pids = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$', 'getwindowpid').trim().split('\n');
    for (const pid of pids) process.kill(Number(pid), 'SIGTERM');
    const log = (await curlJson('/_log')).requests.map((r) => `${r.method} ${r.path}`);
    assert.ok(log.includes(`GET /files/calvora-${version}.tar.gz`), log.join('\n'));
  } finally {
    await app.stop();
  }
});

test('consent card, and feedback guarded by every open window, sent with the server\'s reference', async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'clv-online-data-'));
  await curlJson('/_control', { manifest: { status: 404, body: 'not found' } });
  const app = await Desktop.start(built, {
    dataHome,
    env: { CLV_TEST_MAKER_ORIGIN: origin, CLV_TEST_MAKER_CA: join(work, 'ca', 'ca.pem') },
  });
  try {
    await app.ready();
    const card = await waitFor('the consent card', () =>
      app.run(async () => {
        const c = document.querySelector('.improve-card');
        return c && { label: c.getAttribute('aria-label'), buttons: [...c.querySelectorAll('button')].map((b) => b.textContent) };
      }), 20000);
    assert.deepEqual(card, { label: 'สถิติการใช้งาน', buttons: ['อ่านรายละเอียด', 'ปิดการส่ง', 'รับทราบ'] });
    const answered = await app.run(async () => {
      [...document.querySelectorAll('.improve-card button')].find((b) => b.textContent === 'รับทราบ').click();
      for (let i = 0; i < 100 && document.querySelector('.improve-card'); i++) await new Promise((r) => setTimeout(r, 50));
      return { card: !!document.querySelector('.improve-card'), status: await window.__CLV_IPC__.invoke('improve_status') };
    });
    assert.equal(answered.card, false);
    assert.deepEqual([answered.status.answered, answered.status.on, answered.status.chosen], [true, true, true]);
    const record = JSON.parse(readFileSync(join(dataHome, 'com.calvora.desktop', 'improve.json'), 'utf8'));
    assert.equal(record.answer.on, true);

    // A patient shown in the window of another set: that window answers the question.
    assert.equal(await app.run(async () => window.__CLV_IPC__.invoke('new_window')), null);
    await waitFor('the other window', () => app.run(async () => (await window.__CLV_IPC__.invoke('open_windows')).includes('p1')), 20000);
    // The other window's page takes a PACS study list as its set would send
    // it, until it answers a question about the patient's name with a match.
    await waitFor('the other window to show the patient', () =>
      app.run(async () => {
        const ipc = window.__CLV_IPC__;
        const study = { studyUid: '1.2.3.4', date: '20240105', time: '101500', modality: 'CT', description: 'CT BRAIN', accession: '', patientName: 'DESK^TOPSY', patientSex: 'M', patientAge: '' };
        await ipc.emit('clv-link', { from: 'desktop-test', pair: 1, message: { type: 'pacs', pacs: { hn: '000004242', studies: [study] } } });
        let heard = null;
        const stop = await ipc.listen('clv-link', (env) => {
          if (env?.message?.type === 'feedback!' && env.message.id === 'probe' && env.message.label === 'p1') heard = env.message.what ?? '';
        });
        await ipc.emit('clv-link', { from: 'desktop-test', pair: 1, message: { type: 'feedback?', id: 'probe', text: 'topsy' } });
        for (let i = 0; i < 40 && heard === null; i++) await new Promise((r) => setTimeout(r, 50));
        if (typeof stop === 'function') stop();
        return heard;
      }).then((heard) => heard === 'ชื่อ'), 30000);

    await curlJson('/_control', { answers: [{ status: 200, body: JSON.stringify({ ok: true, ref: 'FB-2026/0042' }) }] });
    const send = (text) =>
      app.run(async (text) => {
        if (!document.querySelector('.feedback')) [...document.querySelectorAll('.statusbar button')].find((b) => b.textContent === 'ส่งความเห็น').click();
        for (let i = 0; i < 40 && !document.querySelector('.feedback textarea'); i++) await new Promise((r) => setTimeout(r, 50));
        const area = document.querySelector('.feedback textarea');
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
        area.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 100));
        document.querySelector('.feedback button[type=submit]').click();
        for (let i = 0; i < 200; i++) {
          await new Promise((r) => setTimeout(r, 50));
          const alert = document.querySelector('.feedback [role=alert]');
          const sent = document.querySelector('.feedback [role=status]');
          if (sent || (alert && !area.disabled)) {
            return { alert: alert?.textContent ?? null, sent: sent?.textContent ?? null, focus: document.activeElement?.tagName ?? null };
          }
        }
        return null;
      }, text);
    const blocked = await send('หน้าจอของ topsy ค้าง');
    assert.equal(blocked.alert, 'ข้อความนี้มีชื่อของคนไข้ที่เปิดอยู่ในหน้าต่างอื่น (คำว่า “topsy”) ลบออกก่อนจึงจะส่งได้');
    assert.ok(!(await curlJson('/_log')).requests.some((r) => r.path === '/calvora/license/feedback.php'));
    // The note names this system; a send the server fails hands the focus back to the text.
    assert.match(await app.run(async () => document.querySelector('.feedback').textContent), /กับเวอร์ชัน 1\.4\.5 และระบบ Linux ·/);
    await curlJson('/_control', { answers: [{ status: 503, body: '' }, { status: 200, body: JSON.stringify({ ok: true, ref: 'FB-2026/0042' }) }] });
    const failed = await send('MPR ช้า');
    assert.deepEqual(failed, { alert: 'ส่งไม่ได้: ต่อ server ไม่ได้: ตรวจอินเทอร์เน็ตแล้วลองใหม่', sent: null, focus: 'TEXTAREA' });

    const sent = await send('  MPR ช้ามาก  ');
    assert.deepEqual({ alert: sent.alert, sent: sent.sent }, { alert: null, sent: 'ส่งแล้ว ขอบคุณครับ · เลขอ้างอิง FB20260042' });
    const posts = (await curlJson('/_log')).requests.filter((r) => r.path === '/calvora/license/feedback.php');
    assert.equal(posts.length, 2);
    assert.deepEqual(JSON.parse(posts[1].body), { action: 'feedback', contact: '', kind: 'problem', platform: JSON.parse(posts[1].body).platform, text: 'MPR ช้ามาก', version: '1.4.5' });
  } finally {
    await app.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
});


test('a deletion request that cannot go out yet leaves the message line empty and says that it waits', async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'clv-online-data-'));
  // Statistics on, and a report already built with this installation's id.
  const dir = join(dataHome, 'com.calvora.desktop');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'improve.json'), JSON.stringify({
    told: { notice: '1', day: '2026-11-01', at: 20758 }, answer: { on: true, notice: '1', day: '2026-11-01' },
    running: false, last_day: '', id: 'c'.repeat(32), months: {}, sent: '2026-11', tried: true, forget: [],
  }));
  await curlJson('/_control', { manifest: { status: 404, body: 'not found' }, answers: [], default: { status: 503, body: '' } });
  const app = await Desktop.start(built, {
    dataHome,
    env: { CLV_TEST_MAKER_ORIGIN: origin, CLV_TEST_MAKER_CA: join(work, 'ca', 'ca.pem') },
  });
  try {
    await app.ready();
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const offset = await app.pageOffset(win);
    app.xdotool('windowfocus', '--sync', win);
    app.xdotool('key', 'ctrl+comma');
    await waitFor('the settings', () => app.run(async () => !!document.querySelector('.modal.settings')), 20000);
    await app.clickInPage(win, offset, (t) => [...document.querySelectorAll('.settings-tabs button')].find((b) => b.textContent === t), 'ความเป็นส่วนตัว');
    const forget = `(t) => [...document.querySelectorAll('.settings-body button')].find((b) => b.textContent === t && !b.disabled)`;
    await app.clickInPage(win, offset, forget, 'ปิดและลบข้อมูลที่เคยส่ง');
    await app.clickInPage(win, offset, forget, 'ยืนยัน: ปิดและลบข้อมูลที่เคยส่ง');
    let shown;
    await waitFor('the deletion to wait', async () => {
      shown = await app.run(async () => ({
        note: document.querySelector('.improve-state')?.textContent ?? '',
        message: document.querySelector('.settings-body [role=status]')?.textContent ?? null,
        busy: !!document.querySelector('.settings-body input[type=checkbox]')?.disabled,
      }));
      return !shown.busy && shown.note.endsWith(' · รอลบข้อมูลบน server เมื่อต่ออินเทอร์เน็ตได้');
    }, 30000).catch(() => {});
    assert.ok(shown.note.endsWith(' · รอลบข้อมูลบน server เมื่อต่ออินเทอร์เน็ตได้'), shown.note);
    assert.equal(shown.message, '');
    const record = JSON.parse(readFileSync(join(dir, 'improve.json'), 'utf8'));
    assert.deepEqual([record.answer.on, record.id, record.forget], [false, '', ['c'.repeat(32)]]);
    assert.ok((await curlJson('/_log')).requests.some((r) => r.path === '/calvora/license/feedback.php' && JSON.parse(r.body).action === 'forget'));
  } finally {
    await app.stop();
    await curlJson('/_control', { default: { status: 200, body: '{"ok":true}' } });
    rmSync(dataHome, { recursive: true, force: true });
  }
});
