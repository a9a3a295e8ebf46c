// The file plugin against links, in the real program under Xvfb: a link
// planted where a save puts its temporary, folders swapped for links to
// /etc while the page reads and writes in a loop, and file URLs naming
// another host handed over on the command line or by a second start.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';

const program = process.env.CALVORA;

// In the page: writes `bytes` to `path` through the plugin; 'written' or the failure.
const writeIn = async (path, bytes) => window.__CLV_IPC__
  .invoke('plugin:fs|write_file', new Uint8Array(bytes), { headers: { path: encodeURIComponent(path) } })
  .then(() => 'written', (e) => String(e));
// In the page: the text read from `path`, or the failure.
const readIn = async (path) => window.__CLV_IPC__.invoke('plugin:fs|read_file', { path })
  .then((b) => new TextDecoder().decode(b), (e) => String(e));

// Swaps each pair of names atomically (a folder and a link), as fast as it
// can, until it is killed; prints "swapping" once it has started.
function startSwapping(pairs) {
  const script = `
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE = 2
pairs = [(a.encode(), b.encode()) for a, b in zip(sys.argv[1::2], sys.argv[2::2])]
print("swapping", flush=True)
while True:
    for a, b in pairs:
        if libc.renameat2(-100, a, -100, b, RENAME_EXCHANGE) != 0:
            sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
`;
  const child = spawn('python3', ['-c', script, ...pairs.flat()], { stdio: ['ignore', 'pipe', 'inherit'] });
  let told = '';
  child.stdout.on('data', (c) => (told += c));
  return { child, started: () => told.includes('swapping') };
}

test('a save never writes through a link planted at its temporary name', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-files-'));
  const outside = mkdtempSync(join(tmpdir(), 'clv-outside-'));
  const victim = join(outside, 'victim');
  writeFileSync(victim, 'untouched');
  // The names a save could put its temporary at, each a link out of the scope.
  symlinkSync(victim, join(dir, 'out.bin.clv-part'));
  symlinkSync(victim, join(dir, '.out.bin.clv-part'));
  const app = await Desktop.start(program);
  try {
    await app.ready();
    assert.equal(await app.run(writeIn, join(dir, 'out.bin'), [1, 2, 3]), 'written');
    assert.deepEqual([...readFileSync(join(dir, 'out.bin'))], [1, 2, 3]);
    assert.equal(readFileSync(victim, 'utf8'), 'untouched');
    // Saved again over itself; the planted links stay links, nothing else is left behind.
    assert.equal(await app.run(writeIn, join(dir, 'out.bin'), [4]), 'written');
    assert.deepEqual([...readFileSync(join(dir, 'out.bin'))], [4]);
    assert.deepEqual(readdirSync(dir).sort(), ['.out.bin.clv-part', 'out.bin', 'out.bin.clv-part']);
    assert.equal(readFileSync(victim, 'utf8'), 'untouched');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});

test('folders swapped for links while the page reads and writes never lead out of the scope', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-race-'));
  const outside = mkdtempSync(join(tmpdir(), 'clv-outside-'));
  // "sub" is a folder in the scope and "alt" a link to /etc; they trade names all the time.
  mkdirSync(join(dir, 'sub'));
  writeFileSync(join(dir, 'sub/passwd'), 'inside');
  symlinkSync('/etc', join(dir, 'alt'));
  // The same for writing, with a link to a folder outside.
  mkdirSync(join(dir, 'wsub'));
  symlinkSync(outside, join(dir, 'walt'));
  const etcPasswd = readFileSync('/etc/passwd', 'utf8');
  const app = await Desktop.start(program);
  let swapper;
  try {
    await app.ready();
    // Only now: the swapper takes a whole processor.
    swapper = startSwapping([[join(dir, 'sub'), join(dir, 'alt')], [join(dir, 'wsub'), join(dir, 'walt')]]);
    await waitFor('the swapper', swapper.started);
    const tally = await app.run(async (readPath, writePath, rounds) => {
      const out = { inside: 0, refused: 0, leaked: 0, other: [], written: 0 };
      const other = (text) => out.other.length < 5 && out.other.push(text);
      for (let i = 0; i < rounds; i++) {
        const [read, write] = await Promise.all([
          window.__CLV_IPC__.invoke('plugin:fs|read_file', { path: readPath })
            .then((b) => new TextDecoder().decode(b), (e) => String(e)),
          window.__CLV_IPC__.invoke('plugin:fs|write_file', new Uint8Array([i & 255]), { headers: { path: encodeURIComponent(writePath) } })
            .then(() => 'written', (e) => String(e)),
        ]);
        if (read === 'inside') out.inside++;
        else if (read === `forbidden path: ${readPath}`) out.refused++;
        else if (read.startsWith('root:')) out.leaked++;
        else other(read);
        if (write === 'written') out.written++;
        else if (write !== `forbidden path: ${writePath}`) other(write);
      }
      return out;
    }, join(dir, 'sub/passwd'), join(dir, 'wsub/new.bin'), 3000);
    swapper.child.kill();
    assert.equal(tally.leaked, 0, JSON.stringify(tally));
    assert.deepEqual(tally.other, []);
    assert.ok(tally.inside > 0 && tally.written > 0, JSON.stringify(tally));
    assert.deepEqual(readdirSync(outside), []);
    assert.equal(readFileSync('/etc/passwd', 'utf8'), etcPasswd);
  } finally {
    swapper?.child.kill();
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});

test('a file URL naming another host grants nothing, from the command line or a second start', async () => {
  // Outside $HOME, where only what the user handed over is readable.
  const dir = mkdtempSync(join(tmpdir(), 'clv-handed-'));
  for (const f of ['remote.dcm', 'second-remote.dcm', 'local.dcm']) writeFileSync(join(dir, f), f);
  const app = await Desktop.start(program, { args: ['file://otherhost/etc/passwd', `file://otherhost${dir}/remote.dcm`] });
  try {
    await app.ready();
    for (const p of ['/etc/passwd', join(dir, 'remote.dcm')])
      assert.equal(await app.run(readIn, p), `forbidden path: ${p}`);
    const second = app.launch([`file://otherhost${dir}/second-remote.dcm`, `file://localhost${dir}/local.dcm`]);
    assert.equal(second.status, 0, second.stderr);
    assert.equal(await app.run(readIn, join(dir, 'second-remote.dcm')), `forbidden path: ${join(dir, 'second-remote.dcm')}`);
    assert.equal(await app.run(readIn, join(dir, 'local.dcm')), 'local.dcm');
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
