import { describe, expect, it } from 'vitest';
import { displayName, loadDicomSources, skippedNamesProblems, wholeBuffer, type SourceCommands } from '../app/sources';

const bytes = (n: number) => new Uint8Array([n]).buffer;
const wait = () => new Promise((r) => setTimeout(r, 1));

/** A ZIP at /z.zip whose members need the password "pw"; an archive /a.rar with the same password. */
function fakeBackend(opts: { entries?: [number, string][] } = {}) {
  const calls: string[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const track = async <T>(name: string, fn: () => T): Promise<T> => {
    calls.push(name);
    inFlight++;
    maxInFlight = Math.max(maxInFlight, inFlight);
    await wait();
    inFlight--;
    return fn();
  };
  const check = (password: string | null) => {
    if (password === null) throw 'ZIP_PASSWORD';
    if (password !== 'pw') throw 'ZIP_WRONG_PASSWORD';
  };
  const cmd: SourceCommands = {
    readFile: (p) =>
      track(`read ${p}`, () => {
        if (p.includes('missing')) throw 'ไม่พบไฟล์';
        return bytes(1);
      }),
    zipEntry: (p, i, pw) =>
      track(`zip ${i} ${pw}`, () => {
        check(pw);
        return new Uint8Array([i]);
      }),
    archiveOpen: (p, pw, listed) =>
      track(`open ${p} ${pw} ${listed}`, () => {
        if (p.includes('broken')) throw 'ไฟล์เสีย';
        if (p.includes('locked')) check(pw);
        return { files: opts.entries ?? [[0, 'x/1.dcm'], [3, 'x/2.dcm']], truncated: false };
      }),
    archiveEntry: (p, i) => track(`entry ${i}`, () => bytes(i)),
    archiveClose: (p) => track(`close ${p}`, () => null),
  };
  return { cmd, calls, maxInFlight: () => maxInFlight };
}

describe('loadDicomSources', () => {
  it('empty lists: no work, no progress', async () => {
    const seen: unknown[] = [];
    const r = await loadDicomSources({ files: [], archives: [], add: async () => {}, progress: (p) => seen.push(p), commands: fakeBackend().cmd });
    expect(r).toEqual({ failed: [], problems: [], truncated: false });
    expect(seen).toEqual([]);
  });

  it('reads at most four at a time; failures of reading and of add are named; every source is told by its listed position', async () => {
    const be = fakeBackend();
    const files = ['/d/1', '/d/2', '/d/missing', '/d/4', '/d/5', '/d/6', '/d/bad'];
    const added: string[] = [];
    const at: string[] = [];
    const r = await loadDicomSources({
      files,
      archives: ['/a.rar'],
      commands: be.cmd,
      add: async (f, i) => {
        at[i] = f.name;
        if (f.name === 'bad') throw new Error('not DICOM');
        added.push(f.name);
      },
      unread: (i) => (at[i] = 'unread'),
    });
    expect(be.maxInFlight()).toBeLessThanOrEqual(4);
    expect(added.sort()).toEqual(['1', '2', '4', '5', '6', 'x/1.dcm', 'x/2.dcm']);
    expect(r.failed.sort()).toEqual(['bad', 'missing']);
    // Archive entries come after the files; a source that gave no file still has its place.
    expect(at).toEqual(['1', '2', 'unread', '4', '5', '6', 'bad', 'x/1.dcm', 'x/2.dcm']);
  });

  it('five members of one ZIP share one prompt; a wrong password asks again with the flag', async () => {
    const be = fakeBackend();
    const asked: [string, boolean][] = [];
    const answers = ['nope', 'pw'];
    const files = [0, 1, 2, 3, 4].map((i) => `/z.zip::zip::${i}::zip::m${i}.dcm`);
    const added: string[] = [];
    const r = await loadDicomSources({
      files,
      archives: [],
      commands: be.cmd,
      add: async (f) => void added.push(f.name),
      askPassword: async (name, wrong) => {
        asked.push([name, wrong]);
        await wait();
        return answers.shift();
      },
    });
    expect(asked).toEqual([
      ['z.zip', false],
      ['z.zip', true],
    ]);
    expect(added.sort()).toEqual(['m0.dcm', 'm1.dcm', 'm2.dcm', 'm3.dcm', 'm4.dcm']);
    expect(r.failed).toEqual([]);
  });

  it('a cancelled prompt fails the rest of that ZIP without asking again, and the load goes on', async () => {
    const be = fakeBackend();
    let asked = 0;
    const files = [...[0, 1, 2, 3, 4, 5].map((i) => `/z.zip::zip::${i}::zip::m${i}.dcm`), '/d/plain.dcm'];
    const r = await loadDicomSources({
      files,
      archives: [],
      commands: be.cmd,
      add: async () => {},
      askPassword: async () => {
        asked++;
        return null;
      },
    });
    expect(asked).toBe(1);
    expect(r.failed.sort()).toEqual(['m0.dcm', 'm1.dcm', 'm2.dcm', 'm3.dcm', 'm4.dcm', 'm5.dcm']);
  });

  it('archives: entries replace the count, close always runs, failures go to problems except password ones', async () => {
    const be = fakeBackend();
    const seen: string[] = [];
    const r = await loadDicomSources({
      files: ['/d/1'],
      archives: ['/a.rar', '/broken.tar', '/locked.rar'],
      commands: be.cmd,
      add: async (f) => {
        if (f.name === 'x/2.dcm') throw new Error('no');
      },
      askPassword: async () => null,
      progress: (p) => seen.push(`${p.done}/${p.total}${p.unpacking ? ' ' + p.unpacking : ''}`),
    });
    expect(r.failed).toEqual(['x/2.dcm', 'broken.tar', 'locked.rar']);
    expect(r.problems).toEqual(['ไฟล์เสีย']);
    expect(be.calls).toContain('open /a.rar null 1');
    expect(be.calls).toContain('close /a.rar');
    expect(be.calls.filter((c) => c.startsWith('close'))).toEqual(['close /a.rar']);
    expect(seen[0]).toBe('1/4 a.rar');
    expect(seen).toContain('1/5');
    expect(seen.at(-1)).toBe('5/5');
  });

  it('an archive with no entries drops the count by one and is still closed', async () => {
    const be = fakeBackend({ entries: [] });
    const seen: string[] = [];
    await loadDicomSources({ files: [], archives: ['/a.rar'], commands: be.cmd, add: async () => {}, progress: (p) => seen.push(`${p.done}/${p.total}`) });
    expect(seen).toEqual(['0/1', '0/0']);
    expect(be.calls).toContain('close /a.rar');
  });
});

describe('names and buffers', () => {
  it('says how many files the scan passed over for their names, and nothing when none', () => {
    const found = { files: [], archives: [], truncated: false };
    expect(skippedNamesProblems({ ...found, skippedNames: 3 })).toEqual([
      'ข้าม 3 ไฟล์ที่ชื่อไฟล์ไม่ใช่ UTF-8: เปลี่ยนชื่อแล้วเปิดใหม่',
    ]);
    expect(skippedNamesProblems({ ...found, skippedNames: 0 })).toEqual([]);
  });

  it.each([
    ['/a/b/c.dcm', 'c.dcm'],
    ['C:\\x\\y.dcm', 'y.dcm'],
    ['/z.zip::zip::3::zip::dir/IM1', 'IM1'],
    ['/a/b/', '/a/b/'],
  ])('%s → %s', (p, n) => expect(displayName(p)).toBe(n));

  it('passes a whole buffer on, copies a partial view', () => {
    const b = new ArrayBuffer(8);
    expect(wholeBuffer(new Uint8Array(b))).toBe(b);
    const part = wholeBuffer(new Uint8Array(b, 2, 3));
    expect(part).not.toBe(b);
    expect(part.byteLength).toBe(3);
  });
});
