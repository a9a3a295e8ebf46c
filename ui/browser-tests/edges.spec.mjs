// The page's edges in headless Chromium: a render error replaces the tree with
// the crash screen; the viewport's context menu stays inside the window, keeps
// its keys and runs the tool and view actions on a real viewport.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

export async function setup({ fixtures }) {
  fs.writeFileSync(path.join(fixtures, 'edge-0.dcm'), ctSlice({ studyUid: uid(), seriesUid: uid(), instanceNumber: 1, position: [0, 0, 0] }));
}

export const tests = [
  {
    name: 'a render error shows the crash screen with its message and a reload button',
    async run({ page, harnessUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await page.evaluate(() => {
        const el = document.createElement('div');
        document.body.appendChild(el);
        window.crash = window.clv.mountCrashScreen(el);
      });
      await page.waitForSelector('.alive');
      await page.evaluate(() => window.crash.fail('boom in render'));
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.getAttribute('class'), 'crash');
      assert.match(await alert.textContent(), /โปรแกรมขัดข้อง/);
      assert.equal(await page.locator('.crash-detail').textContent(), 'boom in render');
      assert.equal(await page.locator('.alive').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'เปิดโปรแกรมใหม่' }).count(), 1);
    },
  },
  {
    name: 'the context menu stays 4 px inside the window, moves focus with the arrows and runs its actions',
    async run({ page, harnessUrl, fixtureUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      const out = await page.evaluate(async (url) => {
        const c = window.clv;
        const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/edge-0.dcm`) }, () => true);
        const vp = c.viewports.enableViewport(document.getElementById('vp'), 'edge-vp');
        await c.viewports.showStack(vp, r.imageIds);
        const s = c.makeViewerState(undefined, c.initialModel(c.layoutFor(1, 1)));
        s.viewports.set(0, vp);
        const cmd = c.makeCommandOps(s);
        const settle = () => new Promise((res) => setTimeout(res, 50));
        const style = document.createElement('style');
        style.textContent = '.viewport-menu { position: fixed; display: flex; flex-direction: column; width: 200px; }';
        document.head.appendChild(style);
        const open = async (x, y) => {
          const el = document.createElement('div');
          document.body.appendChild(el);
          const m = c.mountContextMenu(el, cmd, 'scroll', x, y);
          await settle();
          return { el, m, menu: el.querySelector('[role=menu]') };
        };
        const key = (k) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
        const got = {};

        const a = await open(window.innerWidth - 5, 10);
        const w = a.menu.getBoundingClientRect().width;
        got.left = parseFloat(a.menu.style.left);
        got.wantLeft = window.innerWidth - w - 4;
        got.focused = document.activeElement === a.menu;
        const reached = [];
        const page = (e) => reached.push(e.key);
        window.addEventListener('keydown', page);
        key('ArrowUp');
        got.up = document.activeElement.textContent;
        key('ArrowDown');
        got.wrap = document.activeElement.textContent;
        got.checked = a.menu.querySelector('[aria-checked=true]')?.textContent;
        key('Escape');
        await settle();
        window.removeEventListener('keydown', page);
        got.reached = reached;
        got.escClosed = a.m.closed();

        const b = await open(20, 20);
        const invertBefore = vp.getProperties().invert;
        [...b.menu.querySelectorAll('button')].find((x) => x.textContent.startsWith('Invert')).click();
        got.inverted = vp.getProperties().invert !== invertBefore;
        got.invertClosed = b.m.closed();

        const d = await open(20, 20);
        [...d.menu.querySelectorAll('button')].find((x) => x.textContent.startsWith('Pan (grab)')).click();
        got.tool = s.ui.tool;
        document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        got.labels = [...d.menu.querySelectorAll('.menu-label')].map((x) => x.textContent);
        const e = await open(20, 20);
        document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        await settle();
        got.outsideClosed = e.m.closed();
        return got;
      }, fixtureUrl);
      assert.ok(Math.abs(out.left - out.wantLeft) < 0.5, `left ${out.left}, want ${out.wantLeft}`);
      assert.equal(out.focused, true);
      assert.match(out.up, /Zoom 1:1/);
      assert.match(out.wrap, /^Scroll/);
      assert.match(out.checked, /^Scroll/);
      assert.deepEqual(out.reached, []);
      assert.equal(out.escClosed, 1);
      assert.equal(out.inverted, true);
      assert.equal(out.invertClosed, 1);
      assert.equal(out.tool, 'pan');
      assert.equal(out.outsideClosed, 1);
      assert.ok(out.labels.includes('Pan (grab)') && out.labels.includes('Reset view'));
    },
  },
];
