// The page's queue of PACS image downloads behind the `pacs` image-loader
// scheme: the image being looked at first, then the first image of every
// series, thumbnails, the images other cells show, and the rest in the
// background; at most 6 at once, one place always kept for the first two.
import type { InstanceRecord, ReportRecord } from '../viewer/records';
import { NO_NUMBER } from '../viewer/records';
import { baseId } from '../viewer/text';

export const PRIORITY = { view: 0, first: 1, thumbnail: 2, shown: 3, background: 4 } as const;
export type Priority = (typeof PRIORITY)[keyof typeof PRIORITY];

export const MAX_RUNNING = 6;
export const MAX_LOW_RUNNING = 5;
export const PROGRESS_INTERVAL_MS = 150;
const RANK_PER_CELL = 1_000_000;
const PACS_PREFIX = 'pacs:';

export const CANCELLED_TEXT = 'ยกเลิกแล้ว';
export const NOT_AN_IMAGE = 'PACS ส่งไฟล์ที่เปิดไม่ได้มา (ไม่ใช่ภาพหรือ PDF)';
export const NOTHING_DOWNLOADED = 'ดาวน์โหลดภาพไม่สำเร็จ';
export const STUDY_EMPTY = 'PACS ไม่มีภาพในการตรวจนี้';

/** What cancelled, reset or forgotten downloads end with; never shown as an error. */
export class DownloadCancelled extends Error {
  constructor() {
    super(CANCELLED_TEXT);
    this.name = 'DownloadCancelled';
  }
}

export interface NodeArg {
  aet: string;
  host: string;
  port: number;
  retrieve: string;
  ownAet: string;
}

export interface PacsImageRequest {
  studyUid: string;
  seriesUid: string;
  sopUid: string;
  date: string;
  node: NodeArg | null;
}

export interface StudyRecord {
  studyUid: string;
  date: string;
  time: string;
  modality: string;
  description: string;
  accession: string;
  patientName: string;
  patientSex: string;
  patientAge: string;
}

export interface SeriesList {
  date: string;
  series: { seriesUid: string; sops: string[] }[];
}

export type DownloadRecord = InstanceRecord | ReportRecord;

/** How the queue reaches the back end and the image loader (a simulation in the tests). */
export interface QueueBridge {
  node(): NodeArg | null;
  loadSeriesList(studyUid: string, node: NodeArg | null): Promise<SeriesList>;
  fetchImage(request: PacsImageRequest): Promise<ArrayBuffer | Uint8Array>;
  registerImageBytes(imageId: string, bytes: ArrayBuffer | Uint8Array): Promise<InstanceRecord | null>;
  readReportObject(bytes: ArrayBuffer | Uint8Array): ReportRecord | null;
}

export interface BackgroundProgress {
  done: number;
  total: number;
  failed: number;
}

export interface OpenedStudy {
  instances: InstanceRecord[];
  reports: ReportRecord[];
  failedSeries: number;
}

interface Pending {
  id: string;
  priority: number;
  base: number;
  seq: number;
  resolve(r: DownloadRecord): void;
  reject(e: unknown): void;
}

function isReport(r: DownloadRecord): r is ReportRecord {
  return (r as ReportRecord).kind === 'report';
}

function isLow(priority: number): boolean {
  return priority >= PRIORITY.thumbnail;
}

export class PacsDownloadQueue {
  private counter = 0;
  private seq = 0;
  private generation = 0;
  private running = 0;
  private lowRunning = 0;
  private readonly pending = new Map<string, Pending>();
  private readonly results = new Map<string, Promise<DownloadRecord>>();
  private readonly requests = new Map<string, PacsImageRequest>();
  private ranks = new Map<string, number>();
  private readonly progress: BackgroundProgress = { done: 0, total: 0, failed: 0 };
  private readonly listeners = new Set<(p: BackgroundProgress | null) => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly bridge: QueueBridge) {}

  /** Counts for the tests and the status line. */
  stats(): { running: number; lowRunning: number; pending: number; generation: number } {
    return { running: this.running, lowRunning: this.lowRunning, pending: this.pending.size, generation: this.generation };
  }

  /** A new image id for a request; ids are never reused within a page. */
  add_request(request: PacsImageRequest): string {
    const id = `${PACS_PREFIX}${this.counter++}`;
    this.requests.set(id, request);
    return id;
  }

  request_download(imageId: string, priority: Priority): Promise<DownloadRecord> {
    const id = baseId(imageId);
    const known = this.results.get(id);
    if (known) {
      this.raise(id, priority);
      return known;
    }
    let resolve!: (r: DownloadRecord) => void;
    let reject!: (e: unknown) => void;
    const result = new Promise<DownloadRecord>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const lowered = this.ranks.has(id) && priority > PRIORITY.shown ? PRIORITY.shown : priority;
    this.pending.set(id, { id, priority: lowered, base: priority, seq: ++this.seq, resolve, reject });
    this.results.set(id, result);
    result.catch(() => {
      if (this.results.get(id) === result) this.results.delete(id);
    });
    this.pump();
    return result;
  }

  mark_viewed(imageId: string): void {
    if (imageId.startsWith(PACS_PREFIX)) this.raise(baseId(imageId), PRIORITY.view);
  }

  set_shown_images(lists: string[][]): void {
    const next = new Map<string, number>();
    lists.forEach((list, i) =>
      list.forEach((imageId, j) => {
        if (!imageId.startsWith(PACS_PREFIX)) return;
        const id = baseId(imageId);
        if (!next.has(id)) next.set(id, i * RANK_PER_CELL + j);
      }),
    );
    for (const id of this.ranks.keys()) {
      const e = this.pending.get(id);
      if (e && !next.has(id)) e.priority = e.base;
    }
    this.ranks = next;
    for (const id of next.keys()) {
      const e = this.pending.get(id);
      if (e) e.priority = Math.min(e.base, PRIORITY.shown);
    }
    this.pump();
  }

  async download_all(imageIds: string[], progress: (done: number, total: number) => void): Promise<number> {
    const total = imageIds.length;
    progress(0, total);
    let settled = 0;
    let failed = 0;
    await Promise.all(
      imageIds.map((id) =>
        this.request_download(baseId(id), PRIORITY.first).then(
          () => progress(++settled, total),
          () => {
            failed++;
            progress(++settled, total);
          },
        ),
      ),
    );
    return failed;
  }

  async download_in_background(imageIds: string[]): Promise<number> {
    const gen = this.generation;
    this.progress.total += imageIds.length;
    this.notify(false);
    let failures = 0;
    await Promise.all(
      imageIds.map((id) =>
        this.request_download(baseId(id), PRIORITY.background)
          .catch((e) => {
            if (!(e instanceof DownloadCancelled) && gen === this.generation) failures++;
          })
          .finally(() => {
            if (gen !== this.generation) return;
            this.progress.done++;
            this.notify(this.progress.done >= this.progress.total);
          }),
      ),
    );
    if (gen !== this.generation) throw new DownloadCancelled();
    this.progress.failed += failures;
    if (this.progress.done >= this.progress.total) {
      this.progress.done = 0;
      this.progress.total = 0;
      this.progress.failed = 0;
    }
    return failures;
  }

  on_download_progress(listener: (p: BackgroundProgress | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The ids in instance-number order, or none when unknown, tied, or already in order. */
  async reorder_by_instance_number(imageIds: string[]): Promise<string[] | null> {
    if (imageIds.length < 2 || !imageIds.every((id) => id.startsWith(PACS_PREFIX))) return null;
    const records = await Promise.all(
      imageIds.map((id) => (this.results.get(baseId(id)) ?? Promise.resolve(null)).catch(() => null)),
    );
    const numbers: number[] = [];
    for (const r of records) {
      if (!r || isReport(r) || r.instanceNumber === NO_NUMBER) return null;
      numbers.push(r.instanceNumber);
    }
    if (new Set(numbers).size !== numbers.length) return null;
    const order = imageIds.map((id, i) => ({ id, n: numbers[i] })).sort((a, b) => a.n - b.n);
    return order.every((o, i) => o.id === imageIds[i]) ? null : order.map((o) => o.id);
  }

  cancel_downloads(imageIds: string[]): void {
    for (const id of new Set(imageIds.map(baseId))) {
      const e = this.pending.get(id);
      if (e) {
        this.pending.delete(id);
        e.reject(new DownloadCancelled());
      }
      this.requests.delete(id);
      this.results.delete(id);
    }
  }

  reset_downloads(): void {
    this.generation++;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const e of waiting) e.reject(new DownloadCancelled());
    this.ranks.clear();
    this.results.clear();
    this.requests.clear();
    this.running = 0;
    this.lowRunning = 0;
    this.progress.done = 0;
    this.progress.total = 0;
    this.progress.failed = 0;
    this.notify(true);
  }

  async open_pacs_study(study: StudyRecord, keep: (sop: string) => boolean): Promise<OpenedStudy> {
    const gen = this.generation;
    const node = this.bridge.node();
    const list = await this.bridge.loadSeriesList(study.studyUid, node);
    if (gen !== this.generation) throw new DownloadCancelled();
    const date = study.date || list.date;
    const series = list.series
      .map((s) => ({
        ids: (Array.isArray(s.sops) ? s.sops : [])
          .filter((sop) => keep(sop))
          .map((sop) => ({ sop, id: this.add_request({ studyUid: study.studyUid, seriesUid: s.seriesUid, sopUid: sop, date, node }) })),
      }))
      .filter((s) => s.ids.length > 0);
    const firsts = await Promise.all(series.map((s) => this.request_download(s.ids[0].id, PRIORITY.first).catch(() => null)));
    if (gen !== this.generation) throw new DownloadCancelled();
    const out: OpenedStudy = { instances: [], reports: [], failedSeries: 0 };
    for (let i = 0; i < series.length; i++) {
      const first = firsts[i];
      const ids = series[i].ids;
      if (!first) {
        out.failedSeries++;
        continue;
      }
      if (isReport(first) || first.imageIds.length > 1) {
        const all = await Promise.all(ids.map((x) => this.request_download(x.id, PRIORITY.first).catch(() => null)));
        if (gen !== this.generation) throw new DownloadCancelled();
        for (const r of all) {
          if (!r) continue;
          if (isReport(r)) out.reports.push(r);
          else out.instances.push(r);
        }
        continue;
      }
      out.instances.push({ ...first, instanceNumber: 1 });
      for (let k = 1; k < ids.length; k++) {
        out.instances.push({ ...first, sopUID: ids[k].sop, imageIds: [ids[k].id], instanceNumber: k + 1 });
      }
    }
    if (!out.instances.length && !out.reports.length) throw list.series.length ? NOTHING_DOWNLOADED : STUDY_EMPTY;
    return out;
  }

  // ---- inside ----------------------------------------------------------------------

  private raise(id: string, p: Priority): void {
    const e = this.pending.get(id);
    if (e) {
      e.priority = Math.min(e.priority, p);
      e.base = Math.min(e.base, p);
      if (p === PRIORITY.view) e.seq = ++this.seq;
    }
    this.pump();
  }

  private rank(id: string): number {
    return this.ranks.get(id) ?? Infinity;
  }

  /** True when a goes before b. */
  private before(a: Pending, b: Pending): boolean {
    if (a.priority !== b.priority) return a.priority < b.priority;
    if (a.priority === PRIORITY.view) return a.seq > b.seq;
    if (a.priority === PRIORITY.shown) {
      const ra = this.rank(a.id);
      const rb = this.rank(b.id);
      if (ra !== rb) return ra < rb;
    }
    return a.seq < b.seq;
  }

  private pump(): void {
    while (this.running < MAX_RUNNING) {
      const lowFull = this.lowRunning >= MAX_LOW_RUNNING;
      let best: Pending | null = null;
      for (const e of this.pending.values()) {
        if (lowFull && isLow(e.priority)) continue;
        if (!best || this.before(e, best)) best = e;
      }
      if (!best) return;
      this.pending.delete(best.id);
      const low = isLow(best.priority);
      this.running++;
      if (low) this.lowRunning++;
      const gen = this.generation;
      const entry = best;
      this.download(entry.id, gen)
        .then(entry.resolve, entry.reject)
        .finally(() => {
          if (gen !== this.generation) return;
          this.running--;
          if (low) this.lowRunning--;
          this.pump();
        });
    }
  }

  private async download(id: string, gen: number): Promise<DownloadRecord> {
    const request = this.requests.get(id);
    if (!request) throw new DownloadCancelled();
    const bytes = await this.bridge.fetchImage(request);
    if (gen !== this.generation || !this.requests.has(id)) throw new DownloadCancelled();
    const record = await this.bridge.registerImageBytes(id, bytes);
    if (record) return record;
    const report = this.bridge.readReportObject(bytes);
    if (report) return report;
    throw NOT_AN_IMAGE;
  }

  private notify(immediate: boolean): void {
    if (immediate) {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.fire();
      return;
    }
    if (this.timer) return;
    this.timer = setTimeout(() => this.fire(), PROGRESS_INTERVAL_MS);
  }

  private fire(): void {
    this.timer = null;
    const p = this.progress;
    const value = p.done >= p.total ? null : { ...p };
    for (const l of [...this.listeners]) {
      try {
        l(value);
      } catch {
        // One listener's failure is its own.
      }
    }
  }
}
