// The end-user agreement gate in headless Chromium: what is stored decides
// whether the gate shows, the box enables acceptance, and acceptance is kept
// for every later window.
import assert from 'node:assert/strict';
import { menuShell } from './harness.mjs';

async function openWith(page, baseUrl, stored) {
  await page.goto(`${baseUrl}/index.html`);
  await page.evaluate((v) => localStorage.setItem('clv.eula', v), stored);
  await page.reload();
  await page.waitForSelector('.eula-card, .cell');
}

const gateShown = (page) => page.evaluate(() => !!document.querySelector('.eula-card'));

export const tests = [
  {
    name: 'an old, padded or foreign value shows the gate; the current version does not',
    async run({ page, baseUrl }) {
      for (const stored of ['1.1', '1.2 ', 'true']) {
        await openWith(page, baseUrl, stored);
        assert.equal(await gateShown(page), true, `stored ${JSON.stringify(stored)}`);
        assert.equal(await page.locator('.cell').count(), 0);
      }
      await openWith(page, baseUrl, '1.2');
      assert.equal(await gateShown(page), false);
    },
  },
  {
    name: 'the box enables acceptance, which shows the viewer and covers a later window',
    async run({ page, baseUrl, context }) {
      await openWith(page, baseUrl, '1.1');
      const accept = page.getByRole('button', { name: 'ยอมรับ', exact: true });
      const tick = page.getByLabel('ฉันได้อ่านและยอมรับข้อตกลงการใช้งานนี้');
      assert.equal(await accept.isDisabled(), true);
      await tick.check();
      assert.equal(await accept.isDisabled(), false);
      await tick.uncheck();
      assert.equal(await accept.isDisabled(), true);
      await tick.check();
      await page.keyboard.press('Escape');
      assert.equal(await gateShown(page), true, 'Escape does not close the gate');
      await accept.click();
      await page.waitForSelector('.cell');
      assert.equal(await page.evaluate(() => localStorage.getItem('clv.eula')), '1.2');

      const later = await context.newPage();
      try {
        await later.goto(`${baseUrl}/index.html`);
        await later.waitForSelector('.cell');
        assert.equal(await gateShown(later), false);
      } finally {
        await later.close();
      }
    },
  },
  {
    name: 'the menu entry shows the agreement for reading over the viewer, closed with its button only',
    async run({ page, baseUrl }) {
      await page.addInitScript(menuShell);
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForSelector('.cell');
      await page.evaluate(() => window.__fireMenu('eula'));
      await page.waitForSelector('.doc-backdrop:not(.solid) .eula-card');
      assert.equal(await page.locator('.eula-tick').count(), 0);
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 5);
      assert.equal(await page.locator('.eula-card').count(), 1, 'neither Escape nor the backdrop closes it');
      await page.getByRole('button', { name: 'ปิด', exact: true }).click();
      assert.equal(await page.locator('.eula-card').count(), 0);
    },
  },
];
