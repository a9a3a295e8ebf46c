import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stateNote } from '../online/PrivacyTab';
import { createUsageStats, errorRecord, simulate, sizeBucket, timeBucket, type StatsStatus } from '../online/usageStats';

const status = (over: Partial<StatsStatus> = {}): StatsStatus => ({
  answered: false, on: true, chosen: false, day: '2025-03-14', sent: null, deletable: false, deleting: false, ask: true, version: '1.4.5', platform: 'mac-x64', ...over,
});

function rig(opts: { on?: boolean; isMain?: boolean; inShell?: boolean } = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  let push: (p: unknown) => void = () => {};
  const stats = createUsageStats({
    inShell: opts.inShell ?? true,
    isMain: opts.isMain ?? true,
    invoke: async (name, args) => {
      calls.push([name, args]);
      return name === 'improve_status' ? status({ on: opts.on ?? true }) : null;
    },
    listen: (_e, h) => {
      push = h;
      return () => (push = () => {});
    },
    now: () => Date.now(),
    storage: null,
  });
  return { stats, calls, push: (p: unknown) => push(p), sent: (name: string) => calls.filter(([n]) => n === name) };
}

describe('usage counters', () => {
  beforeEach(() => vi.useFakeTimers({ now: 5_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('counts nothing before the status is known or while it is off', async () => {
    const r = rig({ on: false });
    r.stats.count('use.cine');
    r.stats.startUsageStats();
    await vi.advanceTimersByTimeAsync(0);
    r.stats.count('use.cine');
    r.stats.count('fail.image');
    r.stats.reportPageError(new TypeError('x'));
    r.stats.countStudy({ series: [{ modality: 'CT', imageIds: [1, 2, 3] }] });
    expect(r.calls.map(([n]) => n)).toEqual(['improve_status']);
    // A status change from another window switches counting on.
    r.push(status());
    r.stats.count('use.cine');
    expect(r.sent('improve_count')).toEqual([['improve_count', { key: 'use.cine' }]]);
  });

  it.each([
    ['a repeat within 10 s is dropped', [0, 9_999], 1],
    ['a repeat after 10 s counts again', [0, 10_000], 2],
    ['the window runs from the last counted one', [0, 6_000, 11_000], 2],
  ])('failures: %s', async (_name, times, expected) => {
    const r = rig();
    r.stats.startUsageStats();
    await vi.advanceTimersByTimeAsync(0);
    let at = 0;
    for (const t of times) {
      await vi.advanceTimersByTimeAsync(t - at);
      at = t;
      r.stats.count('fail.pacs-search');
    }
    r.stats.count('fail.image');
    expect(r.sent('improve_count').filter(([, a]) => a?.key === 'fail.pacs-search')).toHaveLength(expected);
    expect(r.sent('improve_count').filter(([, a]) => a?.key === 'fail.image')).toHaveLength(1);
  });

  it('times, studies and the load timer', async () => {
    const r = rig();
    r.stats.startUsageStats();
    await vi.advanceTimersByTimeAsync(0);
    r.stats.countFirstImage();
    r.stats.startLoadTimer('files');
    await vi.advanceTimersByTimeAsync(2_500);
    r.stats.countFirstImage();
    r.stats.countFirstImage();
    r.stats.startLoadTimer('pacs');
    r.stats.cancelLoadTimer();
    r.stats.countFirstImage();
    r.stats.countSearchTime(Date.now() - 12_000);
    const ids = (n: number) => Array.from({ length: n }, (_, i) => i);
    r.stats.countStudy({ series: [{ modality: 'CT', imageIds: ids(300) }, { modality: 'CT', imageIds: ids(200) }, { modality: 'KO', imageIds: ids(1) }, { imageIds: [] }] });
    expect(r.sent('improve_count').map(([, a]) => a?.key)).toEqual(['load.files.1-3', 'search.10-30', 'exam.CT', 'exam.other', 'size.500-2000']);
  });

  it('only window main sends, 30 s after start and then daily; clean-up stops it', async () => {
    for (const isMain of [true, false]) {
      const r = rig({ isMain });
      const stop = r.stats.startUsageStats();
      await vi.advanceTimersByTimeAsync(29_999);
      expect(r.sent('improve_send')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1 + 86_400_000);
      expect(r.sent('improve_send')).toHaveLength(isMain ? 2 : 0);
      stop();
      await vi.advanceTimersByTimeAsync(86_400_000 * 2);
      expect(r.sent('improve_send')).toHaveLength(isMain ? 2 : 0);
    }
  });

  it('page errors carry their name and first .js place', async () => {
    const r = rig();
    r.stats.startUsageStats();
    await vi.advanceTimersByTimeAsync(0);
    const e = new TypeError('boom');
    e.stack = 'TypeError: boom\n    at f (app://localhost/assets/index-CmcnlKy4.js:12:3456)\n    at g (app://localhost/assets/other.js:1:2)';
    r.stats.reportPageError(e);
    r.stats.reportPageError({ name: 42, stack: 'at native code' });
    expect(r.sent('improve_error').map(([, a]) => a)).toEqual([
      { name: 'TypeError', place: 'index-CmcnlKy4.js:12:3456' },
      { name: 'Error', place: '' },
    ]);
  });
});

describe('statistics texts', () => {
  it.each([
    [0.5, 'lt1'], [1, '1-3'], [2.99, '1-3'], [3, '3-10'], [10, '10-30'], [29.9, '10-30'], [30, 'gt30'],
  ])('timeBucket(%s) = %s', (s, b) => expect(timeBucket(s)).toBe(b));

  it.each([
    [99, 'lt100'], [100, '100-500'], [499, '100-500'], [500, '500-2000'], [1999, '500-2000'], [2000, 'gt2000'],
  ])('sizeBucket(%s) = %s', (n, b) => expect(sizeBucket(n)).toBe(b));

  it('error places', () => {
    expect(errorRecord({ name: 'RangeError', stack: `at x (/${'a'.repeat(60)}.js:1:2)` }).place).toBe(`${'a'.repeat(60)}.js:1:2`);
    expect(errorRecord({ name: 'RangeError', stack: `at x (/${'a'.repeat(61)}.js:1:2)` }).place).toBe('');
    expect(errorRecord({ stack: 'at x (/main.ts:1:2)' })).toEqual({ name: 'Error', place: '' });
    expect(errorRecord(null)).toEqual({ name: 'Error', place: '' });
  });

  it.each([
    [{ chosen: false, day: '2025-03-14', sent: '2025-02' }, 'เปิดไว้เป็นค่าเริ่มต้นตั้งแต่ 14/03/2025 · ส่งล่าสุด: เดือน 02/2025'],
    [{ chosen: true, answered: true, day: '2025-03-14' }, 'เปิดไว้ตั้งแต่ 14/03/2025 · ยังไม่เคยส่ง'],
    [{ on: false }, 'เปิดไว้เป็นค่าเริ่มต้น · ยังไม่เริ่มนับ: จะเริ่มหลังแสดงประกาศที่หน้าเริ่มต้น'],
    [{ on: false, answered: true, chosen: true, deleting: true }, 'ตอนนี้ไม่เก็บและไม่ส่งสถิติ · รอลบข้อมูลบน server เมื่อต่ออินเทอร์เน็ตได้'],
  ])('state note %#', (over, text) => expect(stateNote(status(over))).toBe(text));

  it('the browser simulation', async () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) } as unknown as Storage;
    expect(await simulate(storage, 'improve_status')).toMatchObject({ answered: false, on: false, ask: false, day: null, platform: 'mac-arm64' });
    expect(await simulate(storage, 'improve_set', { on: true })).toMatchObject({ answered: true, on: true, chosen: true, day: '2026-11-25' });
    await simulate(storage, 'improve_count', { key: 'use.cine' });
    await simulate(storage, 'improve_error', { name: 'TypeError', place: '' });
    expect(await simulate(storage, 'improve_preview')).toEqual([
      expect.objectContaining({ month: '2026-11', counts: { 'use.cine': 1 }, errors: { 'TypeError@other': 1 } }),
    ]);
    expect(await simulate(storage, 'feedback_send', { text: 'hello' })).toBe('J8G7CK');
    await expect(simulate(storage, 'feedback_send', { text: 'ทดสอบออฟไลน์' })).rejects.toBe('ต่อ server ไม่ได้: ตรวจอินเทอร์เน็ตแล้วลองใหม่');
    expect(await simulate(storage, 'improve_forget')).toMatchObject({ on: false, sent: null });
    expect(await simulate(storage, 'improve_preview')).toEqual([]);
    store.set('clv.devImprove', '{not json');
    expect(await simulate(storage, 'improve_status')).toMatchObject({ on: false });
  });
});
