// The toolbar's open dialogs in the real program under Xvfb, driven with
// real keys: where they start, a path typed into GTK's location entry, and
// what the status says of an empty folder and of a folder without DICOM files.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { basename, join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
const FILES = { button: 'เปิดไฟล์ DICOM', dialog: 'เลือกไฟล์ DICOM' };
const FOLDER = { button: 'เปิดโฟลเดอร์ หรือแผ่น CD/USB', dialog: 'เลือกโฟลเดอร์ หรือแผ่น CD/USB' };

// Waits until `get` gives `want`; a timeout names the last text seen.
async function waitForText(what, get, want, ms) {
  let last;
  try {
    await waitFor(what, async () => (last = await get()) === want, ms);
  } catch (e) {
    throw new Error(`${e.message}: last ${JSON.stringify(last)}`);
  }
}

const statusText = (app) => app.run(async () => document.querySelector('.status-message')?.textContent ?? '');
const imageText = (app) => app.run(async () => document.querySelector('.cell[data-cell="0"] .im')?.textContent ?? '');
const dialogWindow = (app, title) => (app.xdotoolMaybe('search', '--onlyvisible', '--name', `^${title}$`) ?? '').trim().split('\n')[0];

// Presses the toolbar button, then in its dialog the keys (xdotool key
// names) and the text to type, then Return.
async function openWith(app, which, { keys = [], text }) {
  await waitFor('the last dialog to close', () => !dialogWindow(app, which.dialog));
  await waitFor('the toolbar', () => app.run(async (title) => {
    const b = document.querySelector(`button[title="${title}"]`);
    if (!b || b.disabled) return false;
    b.click();
    return true;
  }, which.button));
  let id = '';
  await waitFor(`the dialog ${which.dialog}`, () => (id = dialogWindow(app, which.dialog)), 15000);
  app.xdotool('windowfocus', '--sync', id);
  for (const k of keys) app.xdotool('key', '--window', id, k);
  app.xdotool('type', '--window', id, '--delay', '5', text);
  app.xdotool('key', '--window', id, 'Return');
  await waitFor('the dialog to close', () => !dialogWindow(app, which.dialog), 15000);
}

test('the open dialogs start in the home folder, then where the user last opened; a typed path and Enter open it; an empty folder is told from one without DICOM files', async () => {
  const dir = mkdtempSync(join(homedir(), 'clv-open-'));
  mkdirSync(join(dir, 'study'));
  makeSlice(dir, { sop: '2.25.2101', name: 'study/IM1' });
  makeSlice(dir, { sop: '2.25.2102', name: 'study/IM2' });
  mkdirSync(join(dir, 'empty'));
  mkdirSync(join(dir, 'docs/sub'), { recursive: true });
  writeFileSync(join(dir, 'docs/notes.txt'), 'not an image');
  writeFileSync(join(dir, 'docs/sub/photo.jpg'), Buffer.alloc(300, 7));
  const app = await Desktop.start(program);
  try {
    await app.ready();
    // A name relative to the folder the dialog starts in: the home folder.
    await openWith(app, FILES, { keys: ['ctrl+l'], text: `${basename(dir)}/study/IM1` });
    await waitForText('the first image', () => imageText(app), 'Im 1/1', 60000);
    // The next dialog starts in the folder of the file opened last.
    await openWith(app, FILES, { keys: ['ctrl+l'], text: 'IM2' });
    await waitForText('the second image', () => imageText(app), 'Im 1/2', 60000);

    // A typed path opens GTK's location entry; Enter opens the folder.
    await openWith(app, FOLDER, { text: join(dir, 'empty') });
    await waitForText('the empty folder', () => statusText(app), 'โฟลเดอร์ว่าง ไม่มีไฟล์ให้เปิด: ลองเลือกโฟลเดอร์อื่น', 30000);
    await openWith(app, FOLDER, { text: join(dir, 'docs') });
    await waitForText('the folder without DICOM files', () => statusText(app), 'ไม่พบภาพ DICOM ใหม่ · ข้าม 2 ไฟล์ที่ไม่ใช่ภาพ', 30000);
    assert.equal(await imageText(app), 'Im 1/2');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('with no session bus a file dialog used twice leaves no dconf warning on standard error', async () => {
  const dir = mkdtempSync(join(homedir(), 'clv-open-nobus-'));
  makeSlice(dir, { sop: '2.25.2111', name: 'IM1' });
  makeSlice(dir, { sop: '2.25.2112', name: 'IM2' });
  const stderrFile = join(dir, 'stderr.txt');
  writeFileSync(stderrFile, '');
  const app = await Desktop.start(program, { sessionBus: false, stderrFile });
  try {
    await app.ready();
    // Each dialog stores its folder and size in GTK's settings as it closes.
    await openWith(app, FILES, { keys: ['ctrl+l'], text: join(dir, 'IM1') });
    await waitForText('the first image', () => imageText(app), 'Im 1/1', 60000);
    await openWith(app, FILES, { keys: ['ctrl+l'], text: join(dir, 'IM2') });
    await waitForText('the second image', () => imageText(app), 'Im 1/2', 60000);
  } finally {
    await app.stop();
  }
  try {
    const said = readFileSync(stderrFile, 'utf8');
    assert.doesNotMatch(said, /dconf/i, said);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
