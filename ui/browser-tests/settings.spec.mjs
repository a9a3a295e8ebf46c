// The settings dialog in headless Chromium with a small stand-in for the
// shell: every change is stored at once and reaches another page, invalid text
// is marked and never stored, the node test shows the command's answer.
import assert from 'node:assert/strict';
import { menuShell } from './harness.mjs';

async function openSettings(page, baseUrl, answers = {}) {
  await page.addInitScript(menuShell, answers);
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForSelector('.cell');
  await page.evaluate(() => window.__fireMenu('settings'));
  await page.waitForSelector('.modal.settings');
}

const storedPacs = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('clv.prefs') ?? '{}').pacs ?? {});

export const tests = [
  {
    name: 'PACS fields: invalid text is marked and kept out of the store, valid text is stored and seen by another page',
    async run({ page, baseUrl, context }) {
      await openSettings(page, baseUrl, { dimse_echo: { fail: 'PACS ไม่ตอบ (C-ECHO)' } });
      await page.getByRole('tab', { name: 'PACS' }).click();
      // Typed key by key, 99999 passes through the valid 9999 on its way: the port held
      // before the typing stays, and so it does when the field is cleared key by key.
      const port = page.getByLabel('Port', { exact: true });
      const before = Number(await port.inputValue());
      await port.click();
      await port.press('Control+a');
      await port.pressSequentially('99999');
      assert.equal(await port.getAttribute('class'), 'invalid');
      assert.equal((await storedPacs(page)).node?.port ?? before, before, 'the port before the typing stays stored');
      for (let i = 0; i < 5; i++) await port.press('Backspace');
      assert.equal(await port.inputValue(), '');
      assert.equal((await storedPacs(page)).node?.port ?? before, before, 'clearing the field keeps the port');
      await port.pressSequentially('4242');
      await page.getByLabel('AE title ของ PACS').fill('PACS_MAIN');
      await page.getByLabel('ที่อยู่ (IP หรือชื่อเครื่อง)').nth(1).fill('127.0.0.1');
      assert.deepEqual((await storedPacs(page)).node, { aet: 'PACS_MAIN', host: '127.0.0.1', port: 4242, retrieve: 'get' });

      // Clearing the own AE title keeps the stored one.
      await page.getByLabel('AE title ของเครื่องนี้').fill('');
      assert.equal((await storedPacs(page)).ownAet, 'CALVORA');

      await page.getByRole('button', { name: 'ทดสอบการเชื่อมต่อ' }).click();
      await page.getByText('PACS ไม่ตอบ (C-ECHO)').waitFor();
      const echo = await page.evaluate(() => window.__calls.find(([c]) => c === 'dimse_echo')[1]);
      assert.deepEqual(echo, { node: { aet: 'PACS_MAIN', host: '127.0.0.1', port: 4242, retrieve: 'get', ownAet: 'CALVORA' } });

      // Clearing the node's AE title stores the empty text and disables the test.
      await page.getByLabel('AE title ของ PACS').fill('');
      assert.equal((await storedPacs(page)).node.aet, '');
      assert.equal(await page.getByRole('button', { name: 'ทดสอบการเชื่อมต่อ' }).isDisabled(), true);

      // A page opened before the change learns it without a reload.
      const other = await context.newPage();
      try {
        await other.addInitScript(menuShell, {});
        await other.goto(`${baseUrl}/index.html`);
        await other.waitForSelector('.cell');
        await page.getByRole('tab', { name: 'เมาส์' }).click();
        await page.getByLabel(/^ปุ่มขวา/).selectOption('pan');
        await other.evaluate(() => window.__fireMenu('settings'));
        await other.waitForSelector('.modal.settings');
        await other.waitForFunction(() => document.querySelectorAll('.modal.settings select')[1]?.value === 'pan');
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'shortcut letters move between tools; Escape and the backdrop close the dialog; notices missing are said so',
    async run({ page, baseUrl }) {
      await openSettings(page, baseUrl);
      await page.getByRole('tab', { name: 'ปุ่มลัด' }).click();
      const pan = page.getByLabel('ปุ่มลัดของ Pan');
      await pan.press('s');
      await page.getByText('S ใช้ไม่ได้: เป็นปุ่มแถบบน').waitFor();
      await pan.press('w');
      assert.equal(await pan.inputValue(), 'W');
      assert.match(await page.locator('.settings-warn').textContent(), /^W ย้ายมาจาก /);

      await page.getByRole('tab', { name: 'เกี่ยวกับ' }).click();
      await page.getByRole('button', { name: 'ดูสัญญาอนุญาตโอเพนซอร์สทั้งหมด' }).click();
      // The notices are made by the program's build; the page bundle alone has none.
      await page.getByText(/ไม่พบไฟล์รายการสัญญาอนุญาต|Calvora — notices/).waitFor();

      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.modal.settings').count(), 0);
      await page.evaluate(() => window.__fireMenu('settings'));
      await page.waitForSelector('.modal.settings');
      await page.mouse.click(3, 3);
      assert.equal(await page.locator('.modal.settings').count(), 0);
    },
  },
];
