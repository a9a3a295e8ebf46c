// The real desktop program: the turning movie of the 3D view goes through the
// back end's encoder into an MP4 of one full turn, and a cancelled one leaves
// the camera where it was.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './desktop.mjs';
import { gridOf, openInMpr, show3d, statusOf, writeMarked } from './mpr.mjs';
import { decodeFrames } from './video.mjs';

const program = process.env.CALVORA;
const FRAMES = 90;

/** Where the lit pixels of an RGB frame are across it (mean column, 0 to 1). */
function litAt(rgb, width) {
  let n = 0;
  let sx = 0;
  for (let i = 0; i < rgb.length; i += 3) if (rgb[i] + rgb[i + 1] + rgb[i + 2] > 30) (n++, (sx += (i / 3) % width));
  return n ? sx / n / width : null;
}

const meanDifference = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / a.length;

test('the turning movie turns the 3D view once round, and a cancelled one leaves the camera where it was', { timeout: 3600000 }, async () => {
  // The bone block at the patient's left front: seen from the front on one side, from behind on the other.
  const { app, dir } = await openInMpr(program, (d) => writeMarked(d, 40), 40, 'MARKED');
  try {
    // The window at its smallest: software GL draws a smaller 3D view several times faster.
    const window = app.xdotool('search', '--onlyvisible', '--class', 'calvora').trim().split('\n')[0];
    app.xdotool('windowsize', '--sync', window, '800', '560');
    // The 3D view's renders, counted from before it is made; `madeAt` is the count
    // when its button stops saying it is being made.
    await app.run(async () => {
      const state = (window.__view3d = { renders: 0, busySeen: false, madeAt: null });
      document.addEventListener('CORNERSTONE_IMAGE_RENDERED', (e) => e.target.closest?.('.mpr-3d') && state.renders++, true);
      const busy = () => !!document.querySelector('.mpr-header [role=radio][aria-busy]');
      new MutationObserver(() => {
        if (busy()) state.busySeen = true;
        else if (state.busySeen && state.madeAt === null) state.madeAt = state.renders;
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy'] });
      return true;
    });
    await show3d(app);
    // Still: the view has rendered since it was made (its preset's render), and
    // then no render came over ten frames of the page, whatever the time they take.
    await waitFor('the render after the view was made', () => app.run(async () => window.__view3d.madeAt !== null && window.__view3d.renders > window.__view3d.madeAt), 120000);
    await app.run(async () => {
      const state = window.__view3d;
      let seen = state.renders;
      for (let quiet = 0; quiet < 10; ) {
        await new Promise((done) => requestAnimationFrame(done));
        if (state.renders === seen) quiet++;
        else [seen, quiet] = [state.renders, 0];
      }
      return true;
    });
    const start = await gridOf(app, '.mpr-3d');
    assert.ok(start, 'the 3D view is drawn');
    // Each frame must come on its own render: one that waits for a render nobody asked for never comes.
    await app.withoutRenderFallback();
    const movie = () => app.run(async () => document.querySelector('button[title="วิดีโอ MP4 หมุนรอบ 1 รอบ"]').click());

    const cancelledAt = await app.cancelBusyAt(3);
    const status = await statusOf(app);
    await movie();
    await waitFor('the cancel', cancelledAt, 300000);
    await waitFor('the movie over', async () => !(await app.run(async () => !!document.querySelector('.mpr-busy'))), 60000);
    assert.ok((await cancelledAt()) < FRAMES);
    let back = null;
    await waitFor('the camera back', async () => (back = await gridOf(app, '.mpr-3d')) && meanDifference(back, start) < 0.5, 30000).catch(() => {});
    assert.ok(meanDifference(back, start) < 0.5, `the view after the cancel differs by ${meanDifference(back, start)}`);
    assert.equal(await statusOf(app), status);

    const file = join(dir, 'turn.mp4');
    await movie();
    // The frames take as long as the machine needs; what fails is a movie whose
    // progress stops moving, not one slower than a budget.
    let frame = -1;
    let movedAt = Date.now();
    await waitFor('the movie\'s last frame', async () => {
      const now = await app.run(async () => {
        const bar = document.querySelector('.busy-overlay [role=progressbar]');
        return bar ? Number(bar.getAttribute('aria-valuenow') ?? 0) : null;
      });
      if (now === null) return frame >= 0;
      if (now >= FRAMES || (app.xdotoolMaybe('search', '--onlyvisible', '--name', 'บันทึกไฟล์') ?? '').trim()) return true;
      if (now !== frame) [frame, movedAt] = [now, Date.now()];
      if (Date.now() - movedAt > 180000) throw new Error(`the movie stopped at frame ${frame}`);
      return false;
    }, 3600000);
    await app.saveInDialog(file, 120000);
    await waitFor('the movie', async () => (await statusOf(app)) === 'บันทึกวิดีโอ 3D แล้ว', 60000);
    const { codec, w, frames } = decodeFrames(file);
    assert.deepEqual([codec, frames.length], ['h264', FRAMES]);
    // 4° before each frame: frame 44 looks from behind, the last from where the view started.
    const at = frames.map((f) => litAt(f, w));
    const shown = at.map((x) => x?.toFixed(2)).join(' ');
    assert.ok(Math.abs(at[0] - 0.5) > 0.1 && Math.abs(at[FRAMES - 1] - at[0]) < 0.1, shown);
    assert.ok((at[44] - 0.5) * (at[0] - 0.5) < 0, shown);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
