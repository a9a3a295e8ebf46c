// Dialogs and menus over the page in the real program, with real clicks
// through the X server: the agreement opened from Settings › เกี่ยวกับ lies
// over the settings and its "ปิด" closes only the agreement; the privacy notice
// names the maker's server this program was built for; the windows carry the
// program's icon; an open menu's button shows no tooltip over the menu.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, SCREEN, sleep, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
// The maker's host this program was built with (the build's maker_server_host).
const BUILD_MAKER_HOST = process.env.CALVORA_MAKER_HOST;

const byText = (scope, text) => [...document.querySelectorAll(`${scope} button`)].find((b) => b.textContent.trim() === text);

test('the agreement over the settings takes the clicks meant for it, and the privacy notice names this build\'s server', async () => {
  const app = await Desktop.start(program);
  try {
    await app.ready();
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const offset = await app.pageOffset(win);
    app.xdotool('windowfocus', '--sync', win);
    app.xdotool('key', 'ctrl+comma');
    await waitFor('the settings', () => app.run(async () => !!document.querySelector('.modal.settings')), 20000);
    await app.clickInPage(win, offset, byText, '.settings-tabs', 'เกี่ยวกับ');
    await app.clickInPage(win, offset, byText, '.about', 'ข้อตกลงการใช้งาน');
    await waitFor('the agreement', () => app.run(async () => !!document.querySelector('.eula-card')), 20000);

    // What lies under the pointer at the agreement's close button is that button.
    const onTop = await app.run(`async () => { const b = (${byText})('.eula-card', 'ปิด'); const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); }`);
    assert.equal(onTop, true, 'the agreement is drawn over the settings');
    await app.clickInPage(win, offset, byText, '.eula-card', 'ปิด');
    let open;
    await waitFor('the agreement to close', async () => {
      open = await app.run(async () => ({ eula: !!document.querySelector('.eula-card'), settings: !!document.querySelector('.modal.settings') }));
      return !open.eula;
    }, 10000).catch(() => {});
    assert.deepEqual(open, { eula: false, settings: true }, 'its ปิด closes the agreement and leaves the settings open');

    await app.clickInPage(win, offset, byText, '.settings-tabs', 'ความเป็นส่วนตัว');
    await app.clickInPage(win, offset, byText, '.settings-body', 'ประกาศความเป็นส่วนตัว');
    let foot;
    await waitFor('the notice\'s address', async () =>
      /PRIVACY\.html$/.test((foot = await app.run(async () => document.querySelector('.privacy-card .eula-foot .settings-note')?.textContent ?? ''))), 20000).catch(() => {});
    assert.equal(foot, `อ่านฉบับเดียวกันได้ที่ ${BUILD_MAKER_HOST}/calvora/license/PRIVACY.html`);
  } finally {
    await app.stop();
  }
});

test('every window carries the program\'s icon at each size it ships', async () => {
  const app = await Desktop.start(program);
  try {
    await app.ready();
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const xprop = spawnSync('xprop', ['-len', '4000000', '-id', win, '_NET_WM_ICON'], { env: app.env, encoding: 'utf8' }).stdout;
    const sizes = [...xprop.matchAll(/Icon \((\d+) x (\d+)\)/g)].map(([, w, h]) => `${w}x${h}`);
    assert.deepEqual(sizes.sort(), ['128x128', '256x256', '32x32'], xprop.slice(0, 200));
  } finally {
    await app.stop();
  }
});

// The program's shown windows other than `main`: its tooltips.
const tooltips = (app, main) =>
  (app.xdotoolMaybe('search', '--onlyvisible', '--class', '^calvora$') ?? '').split('\n').filter((id) => id && id !== main);

test('an open Export menu shows no tooltip over its first entry, however long the pointer rests on its button', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-dialogs-'));
  const app = await Desktop.start(program, { args: [makeSlice(dir)] });
  try {
    await app.ready();
    await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const offset = await app.pageOffset(win);
    await app.clickInPage(win, offset, () => [...document.querySelectorAll('.toolbar .tool-button')].find((b) => b.textContent === 'Export' && !b.disabled));
    await waitFor('the Export menu', () => app.run(async () => !!document.querySelector('.export-menu')), 10000);
    // A hand's tremor on the button, then longer than the desktop's tooltip delay.
    app.xdotool('mousemove_relative', '--', '2', '1');
    await sleep(2500);
    const shown = tooltips(app, win).map((id) => app.xdotool('getwindowgeometry', id).replace(/\s+/g, ' '));
    const under = await app.run(async () => [...document.querySelectorAll(':hover')].map((e) => `${e.tagName}.${e.className}[${e.title ?? ''}]`).join(' > '));
    assert.deepEqual(shown, [], `no tooltip window is shown (under the pointer: ${under})`);
    assert.equal(await app.run(async () => !!document.querySelector('.export-menu')), true);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a picture saved outside the places the program may write says where saving works', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-dialogs-'));
  const outside = mkdtempSync(join(tmpdir(), 'clv-not-writable-'));
  const app = await Desktop.start(program, { args: [makeSlice(dir)] });
  try {
    await app.ready();
    await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    await app.chooseExport('png');
    await app.saveInDialog(join(outside, 'picture.png'));
    let status = '';
    await waitFor('the refusal', async () => /บันทึก/.test((status = await app.run(async () => document.querySelector('.status-message')?.textContent ?? ''))), 30000).catch(() => {});
    assert.equal(status, 'บันทึกไม่ได้: ที่นี่บันทึกไม่ได้ · บันทึกได้ในโฟลเดอร์ home ของคุณ หรือดิสก์ที่เสียบอยู่ (/media, /mnt)');
    assert.equal(existsSync(join(outside, 'picture.png')), false);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});

test('after a preset chosen from the Presets menu with the mouse, the tool keys work at once', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-dialogs-'));
  const app = await Desktop.start(program, { args: [makeSlice(dir)] });
  try {
    await app.ready();
    await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const offset = await app.pageOffset(win);
    const wl = () => app.run(async () => document.querySelector('.cell .wl-line')?.textContent ?? '');
    const start = await wl();
    // The select's own popup, driven as a user does: open it, move down to the first preset, take it.
    await app.clickInPage(win, offset, () => document.querySelector('select[aria-label=Presets]'));
    let popup;
    await waitFor('the Presets popup', () => (popup = tooltips(app, win)[0]), 10000);
    // Its rows, one text line each: the title, the custom W/L entry, the CT heading, then "1 Brain".
    const g = Object.fromEntries(app.xdotool('getwindowgeometry', '--shell', popup).trim().split('\n').map((l) => l.split('=')));
    const row = Number(g.HEIGHT) / 13;
    app.xdotool('mousemove', String(Number(g.X) + 60), String(Math.round(Number(g.Y) + row * 3.5)));
    await sleep(300);
    app.xdotool('click', '1');
    let chosen = start;
    await waitFor('the chosen preset', async () => (chosen = await wl()) !== start, 10000).catch(() => {});
    assert.notEqual(chosen, start, 'the menu chose a preset');
    // Now a tool's letter, typed through X: the Length tool becomes the left button's.
    const lengthOn = () => app.run(async () => [...document.querySelectorAll('.toolbar .tool-button')].find((b) => b.textContent === 'Length')?.classList.contains('on') ?? null);
    assert.equal(await lengthOn(), false);
    app.xdotool('key', 'l');
    let on = false;
    await waitFor('the Length tool', async () => (on = await lengthOn()) === true, 10000).catch(() => {});
    assert.equal(on, true, 'the key L chose the Length tool');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Share of the screen's pixels, sampled on a grid, that are light (every channel above 200).
function lightShare(rgb) {
  let light = 0;
  let all = 0;
  for (let y = 0; y < SCREEN.height; y += 8)
    for (let x = 0; x < SCREEN.width; x += 8) {
      const i = (y * SCREEN.width + x) * 3;
      all++;
      if (rgb[i] > 200 && rgb[i + 1] > 200 && rgb[i + 2] > 200) light++;
    }
  return light / all;
}

test('a start paints the window dark from its first frame: no light flash before the page', async () => {
  const dataHome = mkdtempSync(join(tmpdir(), 'clv-dialogs-data-'));
  // A first run accepts the agreement, so the second shows the viewer at once.
  await (await Desktop.start(program, { dataHome })).stop();
  const grabs = mkdtempSync(join(tmpdir(), 'clv-dialogs-grabs-'));
  const going = join(grabs, 'going');
  writeFileSync(going, '');
  let grabber;
  const app = await Desktop.start(program, {
    dataHome,
    acceptEula: false,
    // From the moment the program is asked to start, the screen read back again and again.
    onLaunch: (_pid, env) => {
      grabber = spawn('sh', ['-c', `i=0; while [ -e "$1" ]; do i=$((i+1)); "$2" ${SCREEN.width} ${SCREEN.height} > "$3/g$i.rgb"; done`,
        'grabber', going, process.env.SCREEN_GRAB, grabs], { env, stdio: 'ignore' });
    },
  });
  try {
    await app.ready();
    await waitFor('the viewer', () => app.run(async () => !!document.querySelector('.app')), 20000);
    await sleep(500);
    unlinkSync(going);
    await new Promise((done) => (grabber.exitCode !== null ? done() : grabber.on('exit', done)));
    const shares = readdirSync(grabs).filter((f) => f.endsWith('.rgb')).map((f) => readFileSync(join(grabs, f)))
      .filter((rgb) => rgb.length === SCREEN.width * SCREEN.height * 3).map(lightShare);
    assert.ok(shares.length >= 5, `${shares.length} screens read back during the start`);
    assert.ok(Math.max(...shares) < 0.2, `a screen during the start was ${Math.round(100 * Math.max(...shares))} % light`);
  } finally {
    await app.stop();
    rmSync(grabs, { recursive: true, force: true });
    rmSync(dataHome, { recursive: true, force: true });
  }
});
