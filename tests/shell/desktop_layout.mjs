// The real desktop program's bars at the widths a window takes without a
// window manager and down to its minimum: the toolbar, the study bar (open and
// collapsed) and the status bar keep every control inside the window and
// uncovered, and the status bar's Sidebar button collapses and expands the
// study bar with real clicks through the X server, again and again, the
// patient's HN line staying in view; the HN box searches with a toolbar
// button, and Control+Alt+T (Shift or not) toggles the tags panel.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';
import { barFaults } from '../../ui/browser-tests/barGeometry.mjs';

const program = process.env.CALVORA;
// 800 is the window's minimum width (config/calvora.conf.json).
const WIDTHS = [1100, 960, 800];

const faults = (app) => app.run(`async () => (${barFaults})()`);
const collapsed = (app) => app.run(async () => document.querySelector('.study-bar')?.classList.contains('collapsed') ?? null);

test('the bars fit every window width and the Sidebar button collapses and expands the study bar with real clicks', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-layout-'));
  const files = [1, 2].map((n) => makeSlice(dir, { sop: `2.25.18${n}1`, series: `2.25.18${n}3`, number: n, description: `SERIES ${n}`, name: `s${n}.dcm` }));
  const app = await Desktop.start(program, { args: files });
  try {
    await app.ready();
    await waitFor('the first image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    await waitFor('the window buttons', () => app.run(async () => !!document.querySelector('.statusbar button[aria-label=Sidebar]') && /2nd Window/.test(document.querySelector('.statusbar').textContent)));
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    const [dx, dy] = await app.pageOffset(win);
    // The HN box's search button is a toolbar button: the PACS picture above its label.
    assert.deepEqual(await app.run(async () => {
      const b = document.querySelector('.hn-search button[type=submit]');
      return b && { tool: b.classList.contains('tool-button'), icon: !!b.querySelector('.icon svg path'), label: b.textContent };
    }), { tool: true, icon: true, label: 'PACS' });

    // The tags panel's keys: Control+Alt+T, with or without Shift, typed through X.
    app.xdotool('windowfocus', '--sync', win);
    for (const keys of ['ctrl+alt+shift+t', 'ctrl+alt+t']) {
      const before = await app.run(async () => !!document.querySelector('.tags-panel'));
      app.xdotool('key', keys);
      let after = before;
      await waitFor(`the tags panel toggled by ${keys}`, async () => (after = await app.run(async () => !!document.querySelector('.tags-panel'))) !== before, 10000).catch(() => {});
      assert.notEqual(after, before, `${keys} toggles the tags panel`);
    }
    const clickSidebar = async () => {
      const at = await app.run(async () => {
        const r = document.querySelector('.statusbar button[aria-label=Sidebar]').getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
      });
      app.xdotool('mousemove', '--window', win, String(at.x + dx), String(at.y + dy));
      app.xdotool('click', '1');
    };

    for (const width of WIDTHS) {
      app.xdotool('windowsize', win, String(width), '760');
      await waitFor(`the page at ${width} px`, () => app.run(async (w) => document.documentElement.clientWidth === w, width));
      for (const want of [true, false]) {
        await clickSidebar();
        let now;
        await waitFor(`the study bar ${want ? 'collapsed' : 'open'} at ${width} px`, async () => (now = await collapsed(app)) === want, 10000).catch(() => {});
        assert.equal(now, want, `a click on the Sidebar button at ${width} px ${want ? 'collapses' : 'expands'} the study bar`);
        // Collapsed or not, the patient's HN line shows, and collapsed it shares the name's line.
        const hn = await app.run(async () => {
          const bar = document.querySelector('.study-bar').getBoundingClientRect();
          const id = document.querySelector('.study-bar .sb-id');
          const name = document.querySelector('.study-bar .sb-name');
          if (!id || !name) return null;
          const r = id.getBoundingClientRect();
          return { text: id.textContent, inside: r.width > 0 && r.top >= bar.top && r.bottom <= bar.bottom + 1,
            oneLine: Math.abs(r.bottom - name.getBoundingClientRect().bottom) < 4 };
        });
        assert.ok(hn && /^HN /.test(hn.text) && hn.inside, `the HN line at ${width} px, study bar ${want ? 'collapsed' : 'open'}: ${JSON.stringify(hn)}`);
        if (want) assert.ok(hn.oneLine, `collapsed, the HN stands beside the name: ${JSON.stringify(hn)}`);
        let found = [];
        await waitFor('the bars settled', async () => (found = await faults(app)).length === 0, 5000).catch(() => {});
        assert.deepEqual(found, [], `${width} px, study bar ${want ? 'collapsed' : 'open'}`);
      }
    }
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
