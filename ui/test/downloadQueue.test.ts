import { describe, expect, it } from 'vitest';
import {
  DownloadCancelled,
  NOT_AN_IMAGE,
  NOTHING_DOWNLOADED,
  PRIORITY,
  PacsDownloadQueue,
  STUDY_EMPTY,
  type PacsImageRequest,
  type QueueBridge,
  type SeriesList,
  type StudyRecord,
} from '../app/downloadQueue';
import { NO_NUMBER, type InstanceRecord, type ReportRecord } from '../viewer/records';

/** A back end whose every image answer waits until the test releases it. */
class SimulatedBridge implements QueueBridge {
  started: string[] = [];
  running = 0;
  maxRunning = 0;
  private gates = new Map<string, { ok(): void; fail(e: unknown): void }>();
  series: SeriesList = { date: '20240101', series: [] };
  frames = new Map<string, number>();
  numbers = new Map<string, number>();
  reports = new Set<string>();
  broken = new Set<string>();
  failing = new Set<string>();
  nodeNow: QueueBridge['node'] = () => null;

  node() {
    return this.nodeNow();
  }
  async loadSeriesList(): Promise<SeriesList> {
    return this.series;
  }
  fetchImage(r: PacsImageRequest): Promise<Uint8Array> {
    this.started.push(r.sopUid);
    this.running++;
    this.maxRunning = Math.max(this.maxRunning, this.running);
    return new Promise((resolve, reject) => {
      const done = () => {
        this.running--;
        this.gates.delete(r.sopUid);
      };
      this.gates.set(r.sopUid, {
        ok: () => {
          done();
          resolve(new TextEncoder().encode(r.sopUid));
        },
        fail: (e) => {
          done();
          reject(e);
        },
      });
      if (this.failing.has(r.sopUid)) this.gates.get(r.sopUid)!.fail('PACS ตอบผิด');
    });
  }
  async registerImageBytes(imageId: string, bytes: ArrayBuffer | Uint8Array): Promise<InstanceRecord | null> {
    const sop = new TextDecoder().decode(bytes as Uint8Array);
    if (this.reports.has(sop) || this.broken.has(sop)) return null;
    const frames = this.frames.get(sop) ?? 1;
    return {
      sopUID: sop,
      imageIds: frames > 1 ? Array.from({ length: frames }, (_, i) => `${imageId}?frame=${i + 1}`) : [imageId],
      instanceNumber: this.numbers.get(sop) ?? NO_NUMBER,
    } as InstanceRecord;
  }
  readReportObject(bytes: ArrayBuffer | Uint8Array): ReportRecord | null {
    const sop = new TextDecoder().decode(bytes as Uint8Array);
    return this.reports.has(sop) ? ({ kind: 'report', sopUID: sop } as ReportRecord) : null;
  }
  release(sop: string): void {
    this.gates.get(sop)?.ok();
  }
  releaseAll(): void {
    for (const g of [...this.gates.values()]) g.ok();
  }
  open(): string[] {
    return [...this.gates.keys()];
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function queueWith(n: number) {
  const bridge = new SimulatedBridge();
  const queue = new PacsDownloadQueue(bridge);
  const ids = Array.from({ length: n }, (_, i) => queue.add_request({ studyUid: '1.2', seriesUid: '1.2.3', sopUid: `s${i}`, date: '', node: null }));
  return { bridge, queue, ids };
}

const study: StudyRecord = { studyUid: '1.2', date: '', time: '', modality: 'CT', description: '', accession: '', patientName: '', patientSex: '', patientAge: '' };

describe('limits and order', () => {
  it('20 mixed requests: never more than 6 running, never more than 5 low', async () => {
    const { bridge, queue, ids } = queueWith(20);
    const prios = [PRIORITY.background, PRIORITY.thumbnail, PRIORITY.shown, PRIORITY.first, PRIORITY.view];
    const all = ids.map((id, i) => queue.request_download(id, prios[i % prios.length]).catch(() => null));
    let maxLow = 0;
    while (bridge.open().length) {
      const s = queue.stats();
      expect(s.running).toBeLessThanOrEqual(6);
      maxLow = Math.max(maxLow, s.lowRunning);
      expect(s.lowRunning).toBeLessThanOrEqual(5);
      // Releases in a shuffled order, a few at a time.
      for (const sop of bridge.open().filter((_, i) => i % 2 === 0)) bridge.release(sop);
      await tick();
      await tick();
    }
    await Promise.all(all);
    expect(bridge.maxRunning).toBe(6);
    expect(maxLow).toBe(5);
    expect(bridge.started).toHaveLength(20);
  });

  it('with 5 background running and more waiting, a view request starts at once; it overtakes waiting ones', async () => {
    const { bridge, queue, ids } = queueWith(12);
    for (const id of ids.slice(0, 10)) void queue.request_download(id, PRIORITY.background).catch(() => null);
    expect(queue.stats()).toMatchObject({ running: 5, lowRunning: 5, pending: 5 });
    void queue.request_download(ids[10], PRIORITY.view);
    expect(bridge.started.at(-1)).toBe('s10');
    expect(queue.stats().running).toBe(6);
    void queue.request_download(ids[11], PRIORITY.view);
    bridge.release('s0');
    await tick();
    await tick();
    expect(bridge.started.at(-1)).toBe('s11');
  });

  it('among view the newest starts first; among shown the earlier in the active cell; else first come', async () => {
    const { bridge, queue, ids } = queueWith(14);
    // Six long first downloads hold every place.
    for (const id of ids.slice(0, 6)) void queue.request_download(id, PRIORITY.first);
    queue.set_shown_images([[ids[9], ids[8]], [ids[7]]]);
    for (const id of [ids[7], ids[8], ids[9]]) void queue.request_download(id, PRIORITY.background);
    void queue.request_download(ids[12], PRIORITY.background);
    void queue.request_download(ids[13], PRIORITY.thumbnail);
    void queue.request_download(ids[6], PRIORITY.view);
    void queue.request_download(ids[10], PRIORITY.view);
    for (let k = 0; k < 6; k++) {
      bridge.release(`s${k}`);
      await tick();
      await tick();
    }
    expect(bridge.started.slice(6)).toEqual(['s10', 's6', 's13', 's9', 's8', 's7']);
  });

  it('thumbnail then interaction for one id: one download, raised to view', async () => {
    const { bridge, queue, ids } = queueWith(8);
    for (const id of ids.slice(0, 6)) void queue.request_download(id, PRIORITY.first);
    void queue.request_download(ids[6], PRIORITY.background);
    const a = queue.request_download(`${ids[7]}?frame=1`, PRIORITY.thumbnail);
    const b = queue.request_download(`${ids[7]}?frame=2`, PRIORITY.view);
    expect(a).toBe(b);
    bridge.release('s0');
    await tick();
    expect(bridge.started.at(-1)).toBe('s7');
    bridge.releaseAll();
    await tick();
    bridge.releaseAll();
    await a;
    expect(bridge.started.filter((s) => s === 's7')).toHaveLength(1);
  });
});

describe('cancel and reset', () => {
  it('cancelled pending ends with the cancellation; a running one finishes cancelled', async () => {
    const { bridge, queue, ids } = queueWith(8);
    const all = ids.map((id) => queue.request_download(id, PRIORITY.first));
    queue.cancel_downloads([ids[0], `${ids[7]}?frame=3`]);
    await expect(all[7]).rejects.toBeInstanceOf(DownloadCancelled);
    bridge.release('s0');
    await expect(all[0]).rejects.toThrow('ยกเลิกแล้ว');
    await tick();
    expect(bridge.started).not.toContain('s7');
  });

  it('a reset cancels everything, counts start from 0, ids count on', async () => {
    const { bridge, queue, ids } = queueWith(10);
    const all = ids.map((id) => queue.request_download(id, PRIORITY.background));
    queue.reset_downloads();
    expect(queue.stats()).toMatchObject({ running: 0, lowRunning: 0, pending: 0 });
    bridge.releaseAll();
    for (const p of all) await expect(p).rejects.toBeInstanceOf(DownloadCancelled);
    expect(queue.stats().running).toBe(0);
    const next = queue.add_request({ studyUid: '1', seriesUid: '2', sopUid: 'n', date: '', node: null });
    expect(next).toBe('pacs:10');
    const p = queue.request_download(next, PRIORITY.view);
    bridge.release('n');
    await expect(p).resolves.toMatchObject({ sopUID: 'n' });
  });

  it('a failed download leaves no result: the next request downloads again; a non-image fails with its text', async () => {
    const { bridge, queue, ids } = queueWith(2);
    bridge.failing.add('s0');
    await expect(queue.request_download(ids[0], PRIORITY.view)).rejects.toBe('PACS ตอบผิด');
    bridge.failing.clear();
    const again = queue.request_download(ids[0], PRIORITY.view);
    bridge.release('s0');
    await expect(again).resolves.toMatchObject({ sopUID: 's0' });
    bridge.broken.add('s1');
    const bad = queue.request_download(ids[1], PRIORITY.view);
    bridge.release('s1');
    await expect(bad).rejects.toBe(NOT_AN_IMAGE);
  });
});

describe('opening a study', () => {
  it('a single-frame series downloads its first image and lists all, numbered 1 to n', async () => {
    const { bridge, queue } = queueWith(0);
    const sops = Array.from({ length: 10 }, (_, i) => `a${i}`);
    bridge.series = { date: '20240101', series: [{ seriesUid: '1.2.3', sops }, { seriesUid: '1.2.4', sops: ['m0', 'm1'] }] };
    bridge.frames.set('m0', 3);
    const opening = queue.open_pacs_study(study, () => true);
    for (let i = 0; i < 5 && bridge.open().length < 2; i++) await tick();
    expect(bridge.open().sort()).toEqual(['a0', 'm0']);
    bridge.releaseAll();
    for (let i = 0; i < 5 && !bridge.open().includes('m1'); i++) await tick();
    bridge.release('m1');
    const got = await opening;
    expect(bridge.started.filter((s) => s.startsWith('a'))).toEqual(['a0']);
    const single = got.instances.filter((r) => r.sopUID.startsWith('a'));
    expect(single.map((r) => r.instanceNumber)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(single.map((r) => r.sopUID)).toEqual(sops);
    expect(new Set(single.map((r) => r.imageIds[0])).size).toBe(10);
    expect(got.instances.filter((r) => r.sopUID.startsWith('m'))).toHaveLength(2);
  });

  it('failures: nothing downloaded, an empty study, and a reset meanwhile', async () => {
    const { bridge, queue } = queueWith(0);
    bridge.series = { date: '', series: [{ seriesUid: '1', sops: ['x'] }] };
    bridge.failing.add('x');
    await expect(queue.open_pacs_study(study, () => true)).rejects.toBe(NOTHING_DOWNLOADED);
    bridge.series = { date: '', series: [] };
    await expect(queue.open_pacs_study(study, () => true)).rejects.toBe(STUDY_EMPTY);
    bridge.series = { date: '', series: [{ seriesUid: '1', sops: ['y'] }] };
    const p = queue.open_pacs_study(study, () => true);
    await tick();
    queue.reset_downloads();
    bridge.releaseAll();
    await expect(p).rejects.toBeInstanceOf(DownloadCancelled);
  });

  it('the node is fixed when the study opens; the study date goes into every request', async () => {
    const { bridge, queue } = queueWith(0);
    const node = { aet: 'PACS', host: '10.0.0.1', port: 104, retrieve: 'get', ownAet: 'CALVORA' };
    bridge.nodeNow = () => node;
    bridge.series = { date: '19990101', series: [{ seriesUid: '1', sops: ['z0', 'z1'] }] };
    const seen: PacsImageRequest[] = [];
    const fetch = bridge.fetchImage.bind(bridge);
    bridge.fetchImage = (r) => {
      seen.push(r);
      return fetch(r);
    };
    const p = queue.open_pacs_study({ ...study, date: '20240202' }, () => true);
    await tick();
    bridge.nodeNow = () => null;
    bridge.releaseAll();
    const got = await p;
    const second = queue.request_download(got.instances[1].imageIds[0], PRIORITY.view);
    await tick();
    bridge.releaseAll();
    await second;
    expect(seen.map((r) => [r.sopUid, r.node, r.date])).toEqual([
      ['z0', node, '20240202'],
      ['z1', node, '20240202'],
    ]);
  });
});

describe('background progress and instance order', () => {
  it('listeners see counts at most every 150 ms, none at the end; counts restart', async () => {
    const { bridge, queue, ids } = queueWith(4);
    const seen: unknown[] = [];
    queue.on_download_progress((p) => seen.push(p));
    const bg = queue.download_in_background(ids.slice(0, 3));
    bridge.release('s0');
    await new Promise((r) => setTimeout(r, 200));
    expect(seen.at(-1)).toEqual({ done: 1, total: 3, failed: 0 });
    bridge.releaseAll();
    await expect(bg).resolves.toBe(0);
    expect(seen.at(-1)).toBeNull();
    const next = queue.download_in_background([ids[3]]);
    await new Promise((r) => setTimeout(r, 200));
    expect(seen.at(-1)).toEqual({ done: 0, total: 1, failed: 0 });
    bridge.releaseAll();
    await next;
    expect(seen.at(-1)).toBeNull();
  });

  it('reorders by instance number, or answers none', async () => {
    const { bridge, queue, ids } = queueWith(3);
    bridge.numbers.set('s0', 3).set('s1', 1).set('s2', 2);
    for (const id of ids) void queue.request_download(id, PRIORITY.first);
    bridge.releaseAll();
    expect(await queue.reorder_by_instance_number(ids)).toEqual([ids[1], ids[2], ids[0]]);
    expect(await queue.reorder_by_instance_number([ids[1], ids[2], ids[0]])).toBeNull();
    expect(await queue.reorder_by_instance_number([ids[0]])).toBeNull();
    expect(await queue.reorder_by_instance_number([ids[0], 'clv:1'])).toBeNull();
    bridge.numbers.set('s1', 3);
    queue.cancel_downloads([ids[1]]);
    expect(await queue.reorder_by_instance_number(ids)).toBeNull();
  });
});
