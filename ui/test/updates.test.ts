import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CHECK_INTERVAL_MS,
  createUpdateService,
  downloadPercent,
  releaseNoteItems,
  updateDateText,
  updateErrorText,
  type UpdateInfo,
} from '../online/updates';

const info: UpdateInfo = { version: '1.5.0', current: '1.4.5', notes: '', date: '2026-03-05' };

/** A service over scripted commands: each name answers through its handler, calls are recorded with their time. */
function rig(opts: { label?: string; inShell?: boolean; handlers?: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> } = {}) {
  const calls: { name: string; at: number; args?: Record<string, unknown> }[] = [];
  const channels: { onmessage: ((m: unknown) => void) | null }[] = [];
  const handlers = { update_start_prompt: async () => true, update_check: async () => null, ...opts.handlers };
  const service = createUpdateService({
    inShell: opts.inShell ?? true,
    label: opts.label ?? 'main',
    invoke: (name, args) => {
      calls.push({ name, at: Date.now(), args });
      const h = (handlers as Record<string, (a?: Record<string, unknown>) => Promise<unknown>>)[name];
      return (h ? h(args) : Promise.resolve(null)) as Promise<never>;
    },
    channel: () => {
      const c = { onmessage: null as ((m: unknown) => void) | null };
      channels.push(c);
      return c;
    },
    now: () => Date.now(),
  });
  return { service, calls, channels, names: () => calls.map((c) => c.name) };
}

const later = <T,>(ms: number, value: T) => () => new Promise<T>((r) => setTimeout(() => r(value), ms));

describe('update schedule', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it.each([
    ['answer 11 s after the first check (14 s after the ask): the prompt opens', 11_000, true],
    ['answer 13 s after the first check (16 s after the ask): no prompt, state found', 13_000, false],
  ])('%s', async (_name, delay, opens) => {
    const r = rig({ handlers: { update_check: later(delay, info) } });
    const stop = r.service.startUpdateSchedule();
    expect(r.names()).toEqual(['update_start_prompt']);
    await vi.advanceTimersByTimeAsync(2999);
    expect(r.names()).toEqual(['update_start_prompt']);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls[1]).toMatchObject({ name: 'update_check', at: 1_003_000 });
    await vi.advanceTimersByTimeAsync(delay);
    expect(r.service.state).toEqual({ kind: 'found', info });
    expect(r.service.promptOpen).toBe(opens);
    stop();
  });

  it('checks quietly every 6 hours and stops when asked', async () => {
    const r = rig();
    const stop = r.service.startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(r.names().filter((n) => n === 'update_check')).toHaveLength(3);
    expect(r.service.state.kind).toBe('idle');
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(r.names().filter((n) => n === 'update_check')).toHaveLength(3);
  });

  it.each([
    ['a window other than main', { label: 'second' }],
    ['a plain browser', { inShell: false }],
  ])('%s never checks on its own', async (_name, o) => {
    const r = rig(o);
    r.service.startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS + 5000);
    expect(r.names()).not.toContain('update_check');
  });

  it('a start prompt refused by the back end, and a restarted schedule, open no prompt and ask once', async () => {
    const r = rig({ handlers: { update_start_prompt: async () => false, update_check: async () => info } });
    r.service.startUpdateSchedule()();
    r.service.startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(4000);
    expect(r.names().filter((n) => n === 'update_start_prompt')).toHaveLength(1);
    expect(r.service.state.kind).toBe('found');
    expect(r.service.promptOpen).toBe(false);
  });
});

describe('checks and installs', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('quiet checks: a failure keeps found, null drops it to idle; asked checks show latest and errors', async () => {
    let answer: () => Promise<unknown> = async () => info;
    const r = rig({ handlers: { update_check: () => answer() } });
    await r.service.checkForUpdate(true);
    expect(r.service.state.kind).toBe('found');
    answer = async () => Promise.reject('could not fetch a valid release JSON from the remote');
    await r.service.checkForUpdate(true);
    expect(r.service.state.kind).toBe('found');
    answer = async () => null;
    await r.service.checkForUpdate(true);
    expect(r.service.state.kind).toBe('idle');
    await r.service.checkForUpdate(false);
    expect(r.service.state.kind).toBe('latest');
    answer = async () => Promise.reject(new Error('error sending request: connection refused'));
    await r.service.checkForUpdate(false);
    expect(r.service.state).toEqual({ kind: 'error', message: 'เชื่อมต่อ server ไม่ได้ (ไม่มีอินเทอร์เน็ต?)' });
  });

  it('installs with progress, then asks for the restart 1.5 s later', async () => {
    let finish: (v: unknown) => void = () => {};
    const r = rig({ handlers: { update_check: async () => info, update_install: () => new Promise((res) => (finish = res)) } });
    await r.service.checkForUpdate(false);
    const done = r.service.installUpdate();
    expect(r.service.state).toEqual({ kind: 'downloading', info, done: 0, total: null });
    const channel = r.channels[0];
    expect(r.calls.at(-1)).toMatchObject({ name: 'update_install', args: { progress: channel } });
    channel.onmessage!({ done: 24_000_000, total: 48_000_000 });
    expect(r.service.state).toMatchObject({ done: 24_000_000, total: 48_000_000 });
    // A second check or install while downloading does nothing.
    await r.service.checkForUpdate(false);
    expect(r.names().filter((n) => n === 'update_check')).toHaveLength(1);
    finish(null);
    await done;
    expect(r.service.state).toEqual({ kind: 'installed', info });
    await vi.advanceTimersByTimeAsync(1499);
    expect(r.names()).not.toContain('restart_app');
    await vi.advanceTimersByTimeAsync(1);
    expect(r.names()).toContain('restart_app');
  });

  it('a failed install keeps the versions; the retry checks again before installing', async () => {
    let installs = 0;
    const r = rig({
      handlers: {
        update_check: async () => info,
        update_install: async () => (++installs === 1 ? Promise.reject('signature verification failed') : null),
      },
    });
    await r.service.checkForUpdate(false);
    await r.service.installUpdate();
    expect(r.service.state).toEqual({ kind: 'error', message: 'ไฟล์อัปเดตมีลายเซ็นไม่ถูกต้อง จึงไม่ได้ติดตั้ง', info });
    await r.service.retryUpdate();
    expect(r.names().slice(-2)).toEqual(['update_check', 'update_install']);
    expect(r.service.state.kind).toBe('installed');
  });
});

describe('prompt texts', () => {
  it.each([
    ['signature mismatch in package', 'ไฟล์อัปเดตมีลายเซ็นไม่ถูกต้อง จึงไม่ได้ติดตั้ง'],
    ['Download request failed with status: 404 Not Found', 'ยังไม่มีไฟล์อัปเดตบน server'],
    ['Could not fetch a valid release JSON from the remote', 'ยังไม่มีไฟล์อัปเดตบน server'],
    ['DNS lookup failed', 'เชื่อมต่อ server ไม่ได้ (ไม่มีอินเทอร์เน็ต?)'],
    ['operation timed out', 'เชื่อมต่อ server ไม่ได้ (ไม่มีอินเทอร์เน็ต?)'],
    ['no update to install', 'no update to install'],
  ])('updateErrorText(%j)', (text, shown) => {
    expect(updateErrorText(text)).toBe(shown);
    expect(updateErrorText(new Error(text))).toBe(shown);
  });

  it('release notes, dates and percentages', () => {
    expect(releaseNoteItems('แก้บั๊ก · - เพิ่ม MPR\n* เร็วขึ้น')).toEqual(['แก้บั๊ก', 'เพิ่ม MPR', 'เร็วขึ้น']);
    expect(releaseNoteItems('a·b\r\n\r\n-x')).toEqual(['a·b', '-x']);
    expect(updateDateText('2026-03-05')).toBe('05/03/2026');
    expect(updateDateText(null)).toBeNull();
    expect(updateDateText('')).toBeNull();
    expect([downloadPercent(0, 48e6), downloadPercent(24e6, 48e6), downloadPercent(48e6, 48e6), downloadPercent(1, 200), downloadPercent(5, null), downloadPercent(5, 0), downloadPercent(60, 50)]).toEqual([
      0, 50, 100, 1, null, null, 100,
    ]);
  });
});
