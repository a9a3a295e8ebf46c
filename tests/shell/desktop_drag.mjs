// A series dragged from the study bar of one window of a set and released
// over a cell of the other window lands in that cell: a real pointer drag
// through the X server, from the main window to its second window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, sleep, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
const WIDTH = 780;
const HEIGHT = 900;

function windowIds(app) {
  const out = app.xdotoolMaybe('search', '--onlyvisible', '--name', '^Calvora$') ?? '';
  return out.split('\n').filter(Boolean);
}

function geometry(app, id) {
  const [, x, y] = app.xdotool('getwindowgeometry', id).match(/Position: (-?\d+),(-?\d+)/);
  return { x: Number(x), y: Number(y) };
}

test('a series dragged out of one window drops into a cell of the other window of the set', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-drag-'));
  const files = [1, 2, 3].map((n) =>
    makeSlice(dir, { sop: `2.25.17${n}1`, series: `2.25.17${n}3`, number: n, description: `SERIES ${n}`, name: `s${n}.dcm` }),
  );
  const app = await Desktop.start(program, { args: files });
  try {
    await app.ready();
    await waitFor('the three series in the bar', () => app.run(async () => document.querySelectorAll('.study-bar .sb-item').length === 3), 60000);
    // What the second window shows reaches this page as its `shown` messages.
    await app.run(async () => {
      // The second window is the one that says hello; its `shown` messages tell its cells.
      window.__partnerShown = null;
      window.__partner = null;
      window.__seen = [];
      window.__CLV_IPC__.listen('clv-link', (env) => {
        window.__seen.push(env?.message?.type);
        if (env?.message?.type === 'hello') window.__partner = env.from;
        if (env?.message?.type === 'shown' && env.from === window.__partner) window.__partnerShown = env.message.series;
      });
    });
    assert.equal(await app.run(async () => window.__CLV_IPC__.invoke('second_window')), null);
    await waitFor('the second window', () => windowIds(app).length === 2);
    const ids = windowIds(app).map((id) => ({ id, ...geometry(app, id) })).sort((a, b) => a.x + a.y - (b.x + b.y));
    const [main, second] = ids;
    app.xdotool('windowsize', main.id, String(WIDTH), String(HEIGHT));
    app.xdotool('windowmove', main.id, '0', '0');
    app.xdotool('windowsize', second.id, String(WIDTH), String(HEIGHT));
    app.xdotool('windowmove', second.id, String(WIDTH + 20), '0');
    await waitFor('the windows in place', () => geometry(app, second.id).x === WIDTH + 20 && geometry(app, main.id).x === 0);
    // The second window shows what this one does not: the third series, in its first cell.
    await waitFor('the second window filled', () => app.run(async () => (window.__partnerShown?.length ?? 0) >= 1), 60000);
    await sleep(500);

    const before = await app.run(async () => window.__partnerShown);
    const keys = await app.run(async () => [...document.querySelectorAll('.study-bar .sb-item')].map((e) => e.dataset.series));
    const moving = keys.find((k) => !before.includes(k));
    assert.ok(moving, `the second window shows ${before} of ${keys}`);

    // Screen points from the window's own answer of where its page starts.
    const at = await app.run(async (key) => {
      const origin = await window.__CLV_IPC__.invoke('plugin:window|inner_position');
      const el = document.querySelector(`.sb-item[data-series="${key}"]`);
      el.scrollIntoView({ inline: 'nearest', block: 'nearest' });
      await new Promise((r) => setTimeout(r, 100));
      const item = el.getBoundingClientRect();
      if (!el.contains(document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2))) {
        throw new Error(`the series item is covered by ${document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2)?.className}`);
      }
      const cell = document.querySelector('.cell[data-cell="1"]').getBoundingClientRect();
      return {
        origin,
        item: { x: origin.x + item.left + item.width / 2, y: origin.y + item.top + item.height / 2 },
        cell: { x: cell.left + cell.width / 2, y: cell.top + cell.height / 2 },
      };
    }, moving);
    const mainPlace = geometry(app, main.id);
    const secondPlace = geometry(app, second.id);
    // The second window's page starts as far inside its window as the main one's.
    const target = {
      x: Math.round(secondPlace.x + (at.origin.x - mainPlace.x) + at.cell.x),
      y: Math.round(secondPlace.y + (at.origin.y - mainPlace.y) + at.cell.y),
    };
    app.xdotool('mousemove', String(Math.round(at.item.x)), String(Math.round(at.item.y)));
    await sleep(200);
    app.xdotool('mousedown', '1');
    for (let i = 1; i <= 10; i++) {
      app.xdotool('mousemove', String(Math.round(at.item.x + ((target.x - at.item.x) * i) / 10)), String(Math.round(at.item.y + ((target.y - at.item.y) * i) / 10)));
      await sleep(60);
    }
    await sleep(300);
    app.xdotool('mouseup', '1');
    await waitFor('the dropped series in the second window', () => app.run(async (key) => window.__partnerShown?.includes(key), moving), 20000);
    const after = await app.run(async () => window.__partnerShown);
    // The drag passed over the other window as screen points before it dropped there.
    const seen = await app.run(async () => window.__seen);
    assert.ok(seen.indexOf('drag-over') >= 0 && seen.lastIndexOf('drag-over') < seen.indexOf('drop-series'), seen.join(' '));
    assert.deepEqual(after, [...before.slice(0, 1), moving], 'the dropped series fills the second cell, the first keeps its own');
    // The drag left this window's cells as they were.
    assert.equal(await app.run(async () => document.querySelectorAll('.drop-target, .drag-ghost').length), 0);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
