// Images pushed to the real desktop program's DICOM receiver by DCMTK's
// storescu: announced by clv-received, taken by the page and shown; and many
// short pushes while the page takes received images in a loop never stall
// the program (the receiver's threads and the main thread meet on locks).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, freePort, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
const AET = 'CALVORA';
const BASE_SOP = '2.25.1711';

// Copies of one slice under other SOP Instance UIDs of the same length
// (2.25.1711 followed by digits would change the length: the base UID is
// replaced by one of its own length, so every offset in the file holds).
function copies(dir, base, prefix, count) {
  const bytes = readFileSync(base);
  const from = Buffer.from(BASE_SOP);
  const files = [];
  for (let i = 0; i < count; i++) {
    const sop = `${prefix}${String(i).padStart(BASE_SOP.length - prefix.length, '0')}`;
    assert.equal(sop.length, BASE_SOP.length);
    const out = Buffer.from(bytes);
    for (let at = out.indexOf(from); at >= 0; at = out.indexOf(from, at + 1)) Buffer.from(sop).copy(out, at);
    const file = join(dir, `${sop}.dcm`);
    writeFileSync(file, out);
    files.push({ sop, file });
  }
  return files;
}

// storescu to the receiver; fails the test rather than waiting without end.
function storescu(port, files, ms = 60000) {
  return new Promise((resolve) => {
    const p = spawn('storescu', ['-aec', AET, '127.0.0.1', String(port), ...files], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), ms);
    p.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, err });
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.on('connect', () => (s.destroy(), resolve(true)));
    s.on('error', () => resolve(false));
  });
}

let app;
let dir;
let port;
let slice;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'clv-received-'));
  slice = makeSlice(dir, { patient: 'Pushed^Patient' });
  port = await freePort();
  app = await Desktop.start(program);
  // Receiving on, on a port of this suite's own; the page starts the receiver as it loads.
  await app.run(async (p) => {
    localStorage.setItem('clv.prefs', JSON.stringify({ pacs: { receive: true, ownAet: 'CALVORA', ownPort: p } }));
  }, port);
  await app.reload();
  await app.ready();
  await waitFor('the receiver', () => accepts(port), 30000);
});

after(async () => {
  await app?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('images pushed by storescu are announced, taken by the page and shown', async () => {
  const files = copies(dir, slice, '2.25.2', 5);
  const push = await storescu(port, files.map((f) => f.file));
  assert.equal(push.code, 0, push.err);
  await waitFor('the status of the received images', () => app.run(async () =>
    document.querySelector('.status-message')?.textContent?.startsWith('ได้รับภาพ DICOM 5 ภาพ')), 60000);
  await waitFor('the first received image on screen', () => app.run(async () =>
    document.documentElement.dataset.firstImage === 'shown'), 60000);
  // The page took every image it was told of: the receiver holds none of them now.
  const left = await app.run(async (sops) => {
    const out = [];
    for (const sopUid of sops) {
      try {
        await window.__CLV_IPC__.invoke('dimse_received', { sopUid });
        out.push(sopUid);
      } catch {}
    }
    return out;
  }, files.map((f) => f.sop));
  assert.deepEqual(left, []);
});

test('200 short pushes while the page takes received images in a loop never stall the program', async () => {
  const ROUNDS = 200;
  const LANES = 4;
  const PER_PUSH = 3;
  const files = copies(dir, slice, '2.25.3', ROUNDS * PER_PUSH);
  // The page takes whatever has arrived, then each image, again and again.
  await app.run(async () => {
    const rx = (window.__rx = { rounds: 0, taken: 0, stop: false });
    (async () => {
      while (!rx.stop) {
        const sops = await window.__CLV_IPC__.invoke('dimse_take_received');
        for (const sopUid of sops) {
          try {
            await window.__CLV_IPC__.invoke('dimse_received', { sopUid });
            rx.taken++;
          } catch {}
        }
        rx.rounds++;
        await new Promise((r) => setTimeout(r, 0));
      }
    })();
    return true;
  });
  // Each association ends with a notice to the page; four at a time.
  const failures = [];
  let next = 0;
  const lane = async () => {
    for (let i; (i = next++) < ROUNDS;) {
      const r = await storescu(port, files.slice(i * PER_PUSH, (i + 1) * PER_PUSH).map((f) => f.file), 30000);
      if (r.code !== 0) failures.push(`push ${i}: ${r.signal ?? r.code} ${r.err.trim().split('\n').pop()}`);
    }
  };
  await Promise.all(Array.from({ length: LANES }, lane));
  // The loop still goes round: the main thread answers.
  const before = await app.runWithin(20000, async () => window.__rx.rounds);
  await waitFor('the loop to go on', async () => (await app.runWithin(20000, async () => window.__rx.rounds)) > before, 20000);
  await app.runWithin(20000, async () => (window.__rx.stop = true));
  assert.deepEqual(failures.slice(0, 5), [], `${failures.length} of ${ROUNDS} pushes failed`);
});
