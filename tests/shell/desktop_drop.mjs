// Files dragged from another program onto the real window: a real XDND drag
// from a small GTK drag source, driven by xdotool. The dropped file and
// folder open as chosen ones do and become readable although they lie outside
// $HOME; their neighbour stays out of reach; a link in the same drag is left
// out; a drag that goes away again only clears the drop hint.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Desktop, sleep, waitFor } from './desktop.mjs';
import { makeSlice } from './slice.mjs';

const program = process.env.CALVORA;
const dragSource = process.env.DRAG_SOURCE;
const SOURCE = { x: 1400, y: 60 };
const TARGET = { x: 640, y: 430 };

function startSource(env, uris) {
  const child = spawn(dragSource, [String(SOURCE.x), String(SOURCE.y), ...uris], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  return { child, said: (word) => out.split('\n').includes(word) };
}

// Presses on the source, moves over the window in steps and holds still there.
async function dragOver(app) {
  app.xdotool('mousemove', String(SOURCE.x + 60), String(SOURCE.y + 60));
  await sleep(200);
  app.xdotool('mousedown', '1');
  for (const [x, y] of [[SOURCE.x + 50, SOURCE.y + 70], [SOURCE.x + 30, SOURCE.y + 90], [1100, 300], [800, 400], [TARGET.x, TARGET.y]]) {
    app.xdotool('mousemove', String(x), String(y));
    await sleep(150);
  }
  app.xdotool('mousemove', String(TARGET.x + 5), String(TARGET.y + 5));
}

test('a file dragged from another program opens and becomes readable; its neighbour does not', async () => {
  const dir = mkdtempSync('/tmp/clv-drop-');  // outside $HOME and the removable-media mounts
  const file = makeSlice(dir);
  const neighbour = join(dir, 'neighbour.dcm');
  copyFileSync(file, neighbour);
  const folder = join(dir, 'disc');
  mkdirSync(folder);
  const inFolder = makeSlice(folder, { sop: '2.25.1799' });
  const app = await Desktop.start(program);
  let source;
  try {
    await app.ready();
    const read = (path) => app.run(async (path) => window.__CLV_IPC__.invoke('plugin:fs|read_file', { path })
      .then((v) => `bytes ${v.byteLength}`, (e) => `failed: ${e}`), path);
    assert.match(await read(file), /^failed: forbidden path/);
    await app.run(async () => {
      window.__drops = [];
      window.__CLV_IPC__.listen('drag-drop', (e) => window.__drops.push(e));
    });
    const types = () => app.run(async () => window.__drops.map((e) => e.type));

    // Over the window and away again: the hint comes and goes, nothing opens.
    source = startSource(app.env, [pathToFileURL(file).href]);
    await waitFor('the drag source', () => source.said('ready'));
    await dragOver(app);
    await waitFor('the drop hint', () => app.run(async () => !!document.querySelector('.dropzone')));
    app.xdotool('mousemove', String(SOURCE.x + 60), String(SOURCE.y + 60));
    await sleep(200);
    app.xdotool('mouseup', '1');
    await waitFor('the drag to end', () => source.said('end'));
    await waitFor('the hint to go', () => app.run(async () => !document.querySelector('.dropzone')));
    assert.equal((await types()).at(-1), 'leave');
    assert.match(await read(file), /^failed: forbidden path/);
    source.child.kill();

    // Dropped, a file and a folder with a web link beside them.
    await app.run(async () => (window.__drops = []));
    source = startSource(app.env, [pathToFileURL(file).href, 'https://example.invalid/other.dcm', pathToFileURL(folder).href]);
    await waitFor('the drag source', () => source.said('ready'));
    await dragOver(app);
    await waitFor('the enter event', async () => (await types()).includes('enter'));
    app.xdotool('mouseup', '1');
    await waitFor('the dropped image', () => app.run(async () => document.documentElement.dataset.firstImage === 'shown'), 60000);
    const drops = await app.run(async () => window.__drops);
    assert.deepEqual(drops.find((e) => e.type === 'enter').paths, [file, folder]);
    assert.equal(drops.at(-1).type, 'drop');
    assert.deepEqual(drops.at(-1).paths, [file, folder]);
    assert.ok(!drops.some((e) => e.type === 'leave'), 'no leave is told before the drop');
    assert.equal(await app.run(async () => !!document.querySelector('.dropzone')), false);

    assert.match(await read(file), /^bytes \d+$/);
    assert.match(await read(inFolder), /^bytes \d+$/);
    assert.match(await read(neighbour), /^failed: forbidden path/);
  } finally {
    source?.child.kill();
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
