// Two patients loaded at once in the real program under Xvfb: started with
// both patients' folders, and with one folder holding both as a disc does,
// with hide-name on (H through the X server), every cell shows the shown
// patient's images and her second series fills the second cell. The files
// are written by DCMTK's dump2dcm.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { PEOPLE, SERIES, readTwoPatients, twoPatientFaults } from '../../ui/browser-tests/patientRule.mjs';

const program = process.env.CALVORA;
const SIZE = 64;

/** One CT slice of a patient's series, written into `dir` as `name`. */
function writeSlice(dir, name, { who, study, series, number, description, instance }) {
  const raw = Buffer.alloc(SIZE * SIZE * 2);
  for (let y = 0; y < SIZE; y++) for (let x = 0; x < SIZE; x++) raw.writeUInt16LE((x * 12 + y * 3 + instance * 40) % 1000, (y * SIZE + x) * 2);
  const px = join(dir, `${name}.raw`);
  writeFileSync(px, raw);
  const dump = [
    '(0008,0016) UI =CTImageStorage', `(0008,0018) UI [${study}.${number}.${instance}]`, '(0008,0020) DA [20260101]',
    '(0008,0060) CS [CT]', `(0008,103e) LO [${description}]`,
    `(0010,0010) PN [${who.name}]`, `(0010,0020) LO [${who.id}]`, `(0010,0030) DA [${who.birth}]`, `(0010,0040) CS [${who.sex}]`,
    `(0020,000d) UI [${study}]`, `(0020,000e) UI [${series}]`, `(0020,0011) IS [${number}]`, `(0020,0013) IS [${instance}]`,
    `(0020,0032) DS [0\\0\\${instance * 2}]`, '(0020,0037) DS [1\\0\\0\\0\\1\\0]', '(0028,0030) DS [0.7\\0.7]',
    '(0028,0002) US 1', '(0028,0004) CS [MONOCHROME2]', `(0028,0010) US ${SIZE}`, `(0028,0011) US ${SIZE}`,
    '(0028,0100) US 16', '(0028,0101) US 16', '(0028,0102) US 15', '(0028,0103) US 0',
    '(0028,1050) DS [500]', '(0028,1051) DS [1000]', `(7fe0,0010) OW =${px}`,
  ].join('\n');
  writeFileSync(join(dir, `${name}.dump`), `${dump}\n`);
  const r = spawnSync('dump2dcm', ['-q', '+te', join(dir, `${name}.dump`), join(dir, name)]);
  assert.equal(r.status, 0, String(r.stderr));
  rmSync(px);
  rmSync(join(dir, `${name}.dump`));
}

/** Both patients' studies: a folder each, and one folder with the files of both, B's and A's taken in turn. */
function writePatients(root) {
  const dirs = { A: join(root, 'alpha'), B: join(root, 'bravo'), both: join(root, 'disc') };
  for (const d of Object.values(dirs)) mkdirSync(d);
  Object.entries(PEOPLE).forEach(([key, who], p) => {
    const study = `2.25.4${p + 1}01`;
    SERIES.forEach(([what, n], s) => {
      for (let i = 1; i <= n; i++) {
        const slice = { who, study, series: `${study}.${s + 1}`, number: s + 1, description: `${key}-${what}`, instance: i };
        writeSlice(dirs[key], `${what}-${i}.dcm`, slice);
        // On the disc the names sort B1 A1 B2 A2 …, the patients' files mixed.
        const order = key === 'B' ? 2 * (s * 10 + i) : 2 * (s * 10 + i) + 1;
        writeSlice(dirs.both, `IM${String(order).padStart(4, '0')}`, slice);
      }
    });
  });
  return dirs;
}

/** Waits for the load's end and both cells, then judges the screen. */
async function judge(app, way, hideNames) {
  await waitFor(
    `the load of ${way}`,
    () => app.run(async () => /มีคนไข้อีก/.test(document.querySelector('.status-message')?.textContent ?? '') && document.querySelectorAll('.cell .im').length >= 2),
    240000,
  );
  await app.run(async () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => r(true), 300)))));
  const screen = await app.run(`async () => (${readTwoPatients})()`);
  assert.deepEqual(twoPatientFaults(screen, hideNames), [], `${way}${hideNames ? ', hide-name on' : ''}:\n${JSON.stringify(screen, null, 1)}`);
}

test('two patients at once in the real program: each cell shows the shown patient, her second series beside her CT, with and without hide-name', { timeout: 600000 }, async () => {
  const root = mkdtempSync(join(homedir(), '.clv-desktop-patients-'));
  const dirs = writePatients(root);
  let app = await Desktop.start(program, { args: [dirs.A, dirs.B] });
  try {
    await app.ready();
    await judge(app, 'two folders at start', false);
    await app.stop();
    app = null;

    app = await Desktop.start(program, { args: [dirs.both] });
    await app.ready();
    await judge(app, 'one folder holding both at start', false);
    // Hide-name through the X server, as a user presses H.
    const win = app.xdotool('search', '--onlyvisible', '--name', '^Calvora$').trim().split('\n')[0];
    app.xdotool('windowfocus', '--sync', win);
    app.xdotool('key', 'h');
    await waitFor('hide-name', () => app.run(async () => document.querySelector('button[aria-label="Hide name/HN"]')?.getAttribute('aria-pressed') === 'true'), 20000);
    await judge(app, 'one folder holding both at start', true);

    // Close All, then both folders handed to the running empty window by a second start.
    const offset = await app.pageOffset(win);
    await app.clickInPage(win, offset, () => [...document.querySelectorAll('.sb-foot button')].find((b) => /Close All/.test(b.textContent)));
    await waitFor('the empty window', () => app.run(async () => !document.querySelector('.cell .im')), 30000);
    const second = app.launch([dirs.B, dirs.A]);
    assert.equal(second.status, 0, second.stderr);
    await judge(app, 'both folders handed to the running window', true);
  } finally {
    await app?.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
