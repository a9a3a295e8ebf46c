// Dialogs over dialogs in the real program, with real clicks through the X
// server: the agreement opened from Settings › เกี่ยวกับ lies over the settings
// and its "ปิด" closes only the agreement; the privacy notice names the
// maker's server this program was built for.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;
// The maker's host this program was built with (the build's maker_server_host).
const BUILD_MAKER_HOST = process.env.CALVORA_MAKER_HOST;

// `find` (page source, given `args`) names an element; its centre is clicked through X.
async function clickInPage(app, win, offset, find, ...args) {
  const at = await waitFor('the element to click', () =>
    app.run(`async (...a) => { const el = (${find})(...a); if (!el) return null;
      const r = el.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; }`, ...args), 20000);
  app.xdotool('mousemove', '--window', win, String(at.x + offset[0]), String(at.y + offset[1]));
  app.xdotool('click', '1');
  return at;
}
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
    await clickInPage(app, win, offset, byText, '.settings-tabs', 'เกี่ยวกับ');
    await clickInPage(app, win, offset, byText, '.about', 'ข้อตกลงการใช้งาน');
    await waitFor('the agreement', () => app.run(async () => !!document.querySelector('.eula-card')), 20000);

    // What lies under the pointer at the agreement's close button is that button.
    const onTop = await app.run(`async () => { const b = (${byText})('.eula-card', 'ปิด'); const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); }`);
    assert.equal(onTop, true, 'the agreement is drawn over the settings');
    await clickInPage(app, win, offset, byText, '.eula-card', 'ปิด');
    let open;
    await waitFor('the agreement to close', async () => {
      open = await app.run(async () => ({ eula: !!document.querySelector('.eula-card'), settings: !!document.querySelector('.modal.settings') }));
      return !open.eula;
    }, 10000).catch(() => {});
    assert.deepEqual(open, { eula: false, settings: true }, 'its ปิด closes the agreement and leaves the settings open');

    await clickInPage(app, win, offset, byText, '.settings-tabs', 'ความเป็นส่วนตัว');
    await clickInPage(app, win, offset, byText, '.settings-body', 'ประกาศความเป็นส่วนตัว');
    let foot;
    await waitFor('the notice\'s address', async () =>
      /PRIVACY\.html$/.test((foot = await app.run(async () => document.querySelector('.privacy-card .eula-foot .settings-note')?.textContent ?? ''))), 20000).catch(() => {});
    assert.equal(foot, `อ่านฉบับเดียวกันได้ที่ ${BUILD_MAKER_HOST}/calvora/license/PRIVACY.html`);
  } finally {
    await app.stop();
  }
});
