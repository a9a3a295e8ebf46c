// The online services' screens in the page with a stand-in for the shell's
// bridge: the update prompt's keys and progress, the consent card's time in
// front of the user, the feedback guard against a page that stays silent and
// the privacy notice over the feedback dialog.
import assert from 'node:assert/strict';

/** Installed before the page's scripts: the bridge the shell would inject, with scripted online commands. */
function fakeShell(config) {
  const listeners = new Map();
  const calls = [];
  const channels = [];
  let status = { answered: false, on: false, chosen: false, day: null, sent: null, deletable: false, deleting: false, ask: true, version: '1.4.5', platform: 'mac-x64' };
  let installDone = null;
  const commands = {
    take_opened: () => [],
    dimse_listen: () => null,
    extended_desktop: () => false,
    update_start_prompt: () => true,
    update_check: () => ({ version: '1.5.0', current: '1.4.5', notes: 'แก้บั๊ก · - เพิ่ม MPR', date: '2026-03-05' }),
    update_install: () => new Promise((resolve) => (installDone = resolve)),
    restart_app: () => null,
    improve_status: () => status,
    improve_told: () => {
      status = { ...status, on: true, day: '2026-03-05' };
      return status;
    },
    improve_set: ({ on }) => {
      status = { ...status, answered: true, chosen: true, on, day: '2026-03-05' };
      return status;
    },
    improve_count: () => null,
    improve_send: () => status,
    open_windows: () => config.windows,
    improve_preview: () => [{ action: 'usage', client: 'c1', counts: { 'use.cine': 2 }, errors: {}, month: '2026-02', platform: 'mac-x64', version: '1.4.5' }],
    improve_forget: () => {
      status = { ...status, answered: true, chosen: true, on: false, deletable: false, deleting: true };
      return status;
    },
    feedback_send: () => 'ABC123',
  };
  window.__fake = {
    calls,
    progress: (m) => channels.at(-1)?.onmessage?.(m),
    finishInstall: () => installDone?.(null),
  };
  window.__CLV_IPC__ = {
    label: 'main',
    async invoke(cmd, args = {}) {
      calls.push(cmd);
      const fn = commands[cmd];
      if (!fn) throw `Command ${cmd} not found`;
      return fn(args);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    async emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(structuredClone(payload));
    },
    async emitTo() {},
    Channel: class {
      onmessage = null;
      constructor() {
        channels.push(this);
      }
    },
  };
}

async function open(page, baseUrl, config = {}) {
  await page.addInitScript(fakeShell, { windows: ['main'], ...config });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
}

const promptState = (page) => page.textContent('.update-prompt-state');

export const tests = [
  {
    name: 'the update prompt: keys stay in the dialog, Enter installs, progress in percent, Escape ignored while busy, restart asked',
    async run({ page, baseUrl }) {
      await open(page, baseUrl);
      await page.waitForSelector('.update-prompt', { timeout: 15000 });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'อัปเดตเลย');
      assert.equal(await page.getAttribute('#root', 'inert'), '');
      assert.deepEqual(await page.$$eval('.update-notes li', (l) => l.map((x) => x.textContent)), ['แก้บั๊ก', 'เพิ่ม MPR']);
      // Tab wraps around the two buttons; a viewer shortcut never reaches the page.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'ไว้ทีหลัง');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'อัปเดตเลย');
      // Enter with the focus outside the buttons runs the primary action.
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fake.calls.includes('update_install'));
      await page.evaluate(() => window.__fake.progress({ done: 24000000, total: 48000000 }));
      assert.equal(await promptState(page), 'กำลังดาวน์โหลดเวอร์ชัน 1.5.0… 50%อย่าเพิ่งปิดโปรแกรม');
      await page.keyboard.press('Escape');
      assert.ok(await page.$('.update-prompt'));
      assert.equal(await page.$$eval('.update-prompt button', (b) => b.length), 0);
      await page.evaluate(() => window.__fake.progress({ done: 48000000, total: 48000000 }));
      assert.match(await promptState(page), /^ดาวน์โหลดเสร็จ กำลังติดตั้ง… โปรแกรมจะปิดแล้วเปิดใหม่เอง/);
      await page.evaluate(() => window.__fake.finishInstall());
      await page.waitForFunction(() => document.querySelector('.update-prompt-state')?.textContent === 'ติดตั้งเวอร์ชัน 1.5.0 แล้ว กำลังเปิดโปรแกรมใหม่…');
      await page.waitForFunction(() => window.__fake.calls.includes('restart_app'), null, { timeout: 5000 });
    },
  },
  {
    name: 'the consent card waits for 3 s in front of the user (not under the update prompt) before the notice counts as shown',
    async run({ page, baseUrl }) {
      await open(page, baseUrl);
      await page.waitForSelector('.update-prompt', { timeout: 15000 });
      assert.ok(await page.$('.improve-card'));
      await page.waitForTimeout(3600);
      assert.ok(!(await page.evaluate(() => window.__fake.calls.includes('improve_told'))));
      await page.click('.update-prompt button:has-text("ไว้ทีหลัง")');
      const closedAt = Date.now();
      await page.waitForFunction(() => window.__fake.calls.includes('improve_told'), null, { timeout: 6000 });
      assert.ok(Date.now() - closedAt >= 2500, 'counted from 0 again after the prompt');
      // Noticed: counting starts; the card stays until an answer.
      assert.ok(await page.$('.improve-card'));
      await page.click('.improve-card button:has-text("ปิดการส่ง")');
      await page.waitForFunction(() => !document.querySelector('.improve-card'));
    },
  },
  {
    name: 'feedback: a text naming nobody still waits for a silent window and is not sent; with every window answering it is sent',
    async run({ page, baseUrl }) {
      await open(page, baseUrl, { windows: ['main', 'second'] });
      await page.waitForSelector('.update-prompt', { timeout: 15000 });
      await page.click('.update-prompt button:has-text("ไว้ทีหลัง")');
      await page.click('.statusbar button:has-text("ส่งความเห็น")');
      assert.deepEqual(
        await page.$$eval('.feedback textarea, .feedback input[type=text]', (l) => l.map((e) => e.maxLength)),
        [2000, 100],
      );
      await page.fill('.feedback textarea', 'โทร 081-234-5678 ได้');
      assert.equal(await page.isDisabled('.feedback button[type=submit]'), true);
      await page.check('.feedback .settings-check input');
      await page.click('.feedback button[type=submit]');
      // "second" exists but never answers (this test runs no second page).
      await page.waitForSelector('.feedback [role=alert]', { timeout: 8000 });
      assert.match(await page.textContent('.feedback [role=alert]'), /ตรวจหน้าต่างอื่นของโปรแกรมไม่ได้/);
      assert.ok(!(await page.evaluate(() => window.__fake.calls.includes('feedback_send'))));
      // The privacy notice over the dialog takes Escape alone.
      await page.click('.feedback button:has-text("ประกาศความเป็นส่วนตัว")');
      await page.waitForSelector('.privacy-card iframe[src="./PRIVACY.html"]');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'ปิด');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.privacy-card'));
      assert.ok(await page.$('.feedback'));
      // Editing the text unticks the confirmation.
      await page.fill('.feedback textarea', 'โทร 081-234-5678 ได้ครับ');
      assert.equal(await page.isChecked('.feedback .settings-check input'), false);
      // The other window goes: only this one is left to ask, and the message goes out.
      await page.evaluate(() => {
        const ipc = window.__CLV_IPC__;
        const orig = ipc.invoke.bind(ipc);
        ipc.invoke = async (cmd, args) => (cmd === 'open_windows' ? ['main'] : orig(cmd, args));
      });
      await page.check('.feedback .settings-check input');
      await page.click('.feedback button[type=submit]');
      await page.waitForSelector('.feedback [role=status]');
      assert.equal(await page.textContent('.feedback [role=status]'), 'ส่งแล้ว ขอบคุณครับ · เลขอ้างอิง ABC123');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'ปิด');
    },
  },
  {
    name: 'the privacy tab: state, preview of what would be sent, and switching off with deletion in two presses',
    async run({ page, baseUrl }) {
      await open(page, baseUrl);
      await page.waitForSelector('.update-prompt', { timeout: 15000 });
      await page.click('.update-prompt button:has-text("ไว้ทีหลัง")');
      await page.click('.improve-card button:has-text("รับทราบ")');
      await page.click('.statusbar button:has-text("Settings")');
      await page.click('.settings-tabs button:has-text("ความเป็นส่วนตัว")');
      await page.waitForSelector('.improve-state');
      assert.equal(await page.textContent('.improve-state'), 'เปิดไว้ตั้งแต่ 05/03/2026 · ยังไม่เคยส่ง');
      await page.click('button:has-text("ดูข้อมูลที่จะส่ง")');
      await page.waitForSelector('.improve-preview');
      assert.match(await page.textContent('.improve-preview'), /^\{\n "action": "usage",\n "client": "c1",/);
      await page.click('button:has-text("ปิดและลบข้อมูลที่เคยส่ง")');
      await page.click('button.danger:has-text("ยืนยัน: ปิดและลบข้อมูลที่เคยส่ง")');
      await page.waitForFunction(() => document.querySelector('.improve-state')?.textContent === 'ตอนนี้ไม่เก็บและไม่ส่งสถิติ · รอลบข้อมูลบน server เมื่อต่ออินเทอร์เน็ตได้');
      assert.equal(await page.$('.improve-preview'), null);
    },
  },
];
