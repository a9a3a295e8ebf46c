// From chosen paths to DICOM bytes: the open dialogs, the folder scan, and the
// loader that reads plain files, ZIP members and whole archives with at most
// four reads in flight, asking once per archive for a password.
import { invokeCommand, openDialog, readFileBytes } from '../chrome/bridge';
import { readEarly, scannedEarly } from './handover';
import { folderOf, lastOpenFolder, rememberOpenFolder } from './openFolder';

export interface SourceFile {
  name: string;
  data: ArrayBuffer;
}

export interface LoadResult {
  failed: string[];
  problems: string[];
  truncated: boolean;
  /** Set when the scan listed nothing: the plain files it met (0: the places hold no file). */
  otherFiles?: number;
}

export interface LoadProgress {
  done: number;
  total: number;
  unpacking?: string;
}

export interface FoundSources {
  files: string[];
  archives: string[];
  truncated: boolean;
  /** Files the scan passed over because a name on their path is not UTF-8. */
  skippedNames: number;
  /** Set when the scan listed nothing yet saw all it met: the files there, none of them DICOM. */
  otherFiles?: number;
}

/** The back-end calls the loader makes; tests stand fakes in for them. */
export interface SourceCommands {
  readFile(path: string): Promise<ArrayBuffer | Uint8Array>;
  zipEntry(path: string, index: number, password: string | null): Promise<ArrayBuffer | Uint8Array>;
  archiveOpen(path: string, password: string | null, listed: number): Promise<{ files: [number, string][]; truncated: boolean }>;
  archiveEntry(path: string, index: number): Promise<ArrayBuffer | Uint8Array>;
  archiveClose(path: string): Promise<unknown>;
}

export const desktopCommands: SourceCommands = {
  readFile: (path) => readEarly(path) ?? readFileBytes(path),
  zipEntry: (path, index, password) => invokeCommand('zip_entry', { path, index, password }),
  archiveOpen: (path, password, listed) => invokeCommand('archive_open', { path, password, listed }),
  archiveEntry: (path, index) => invokeCommand('archive_entry', { path, index }),
  archiveClose: (path) => invokeCommand('archive_close', { path }),
};

export type AskPassword = (name: string, wrong: boolean) => Promise<string | null | undefined>;

export interface LoadOptions {
  files: string[];
  archives: string[];
  /** Given each file read with its position among the sources (list order, archive entries after the files). */
  add: (file: SourceFile, at: number) => Promise<void>;
  /** Told the position of a source that could not be read, so the caller's order of arrival goes on past it. */
  unread?: (at: number) => void;
  progress?: (p: LoadProgress) => void;
  askPassword?: AskPassword;
  commands?: SourceCommands;
  now?: () => number;
}

const ZIP_SEP = '::zip::';
const NEEDS = 'ZIP_PASSWORD';
const WRONG = 'ZIP_WRONG_PASSWORD';

export function displayName(path: string): string {
  const parts = path.split(ZIP_SEP);
  const last = parts[parts.length - 1];
  const tail = last.split(/[/\\]/).pop() ?? '';
  return tail === '' ? path : tail;
}

export function zipMember(path: string): { zip: string; index: number } | null {
  const parts = path.split(ZIP_SEP);
  if (parts.length < 3) return null;
  return { zip: parts[0], index: Number(parts[1]) };
}

/** A whole buffer: the view's own buffer when it covers all of it, else a copy of the range. */
export function wholeBuffer(data: ArrayBuffer | ArrayBufferView): ArrayBuffer {
  if (data instanceof ArrayBuffer) return data;
  const b = data.buffer as ArrayBuffer;
  if (data.byteOffset === 0 && data.byteLength === b.byteLength) return b;
  return b.slice(data.byteOffset, data.byteOffset + data.byteLength);
}

function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

export async function chooseDicomFiles(): Promise<string[]> {
  const paths = await openDialog({ multiple: true, directory: false, title: 'เลือกไฟล์ DICOM', defaultPath: lastOpenFolder() });
  if (paths.length) rememberOpenFolder(folderOf(paths[0]));
  return paths;
}

export async function chooseDicomFolder(): Promise<string[]> {
  const paths = await openDialog({
    multiple: false,
    directory: true,
    recursive: true,
    title: 'เลือกโฟลเดอร์ หรือแผ่น CD/USB',
    defaultPath: lastOpenFolder(),
  } as never);
  if (paths.length) rememberOpenFolder(paths[0]);
  return paths;
}

export async function findDicomFiles(paths: string[]): Promise<FoundSources> {
  const r = (await (scannedEarly(paths) ?? invokeCommand('find_dicom_files', { paths }))) as Partial<FoundSources> | null;
  return {
    files: Array.isArray(r?.files) ? r.files : [],
    archives: Array.isArray(r?.archives) ? r.archives : [],
    truncated: r?.truncated === true,
    skippedNames: typeof r?.skippedNames === 'number' && r.skippedNames > 0 ? r.skippedNames : 0,
    ...(typeof r?.otherFiles === 'number' && r.otherFiles >= 0 ? { otherFiles: r.otherFiles } : {}),
  };
}

/** What the status says of files the scan passed over for their names. */
export function skippedNamesProblems(found: FoundSources): string[] {
  return found.skippedNames > 0 ? [`ข้าม ${found.skippedNames} ไฟล์ที่ชื่อไฟล์ไม่ใช่ UTF-8: เปลี่ยนชื่อแล้วเปิดใหม่`] : [];
}

/** Runs `work` over the items with at most four in flight. */
async function pool<T>(items: T[], work: (item: T) => Promise<void>): Promise<void> {
  let cursor = 0;
  const worker = async () => {
    while (cursor < items.length) await work(items[cursor++]);
  };
  await Promise.all(Array.from({ length: Math.min(4, items.length) }, worker));
}

export async function loadDicomSources(opts: LoadOptions): Promise<LoadResult> {
  const cmd = opts.commands ?? desktopCommands;
  const now = opts.now ?? (() => Date.now());
  const ask: AskPassword = opts.askPassword ?? (async () => null);
  const result: LoadResult = { failed: [], problems: [], truncated: false };
  let total = opts.files.length + opts.archives.length;
  let done = 0;
  let lastReport = now();
  const report = (force: boolean) => {
    if (force || done === total || now() - lastReport > 100) {
      lastReport = now();
      opts.progress?.({ done, total });
    }
  };

  // Per archive path: the answer of its password prompt (pending or settled).
  const answers = new Map<string, Promise<string | null>>();

  async function withPassword<R>(path: string, run: (password: string | null) => Promise<R>): Promise<R> {
    let tried = (await answers.get(path)) ?? null;
    for (;;) {
      try {
        return await run(tried);
      } catch (e) {
        const text = failureText(e);
        if (text !== NEEDS && text !== WRONG) throw e;
        let retry = false;
        for (;;) {
          const pending = answers.get(path);
          if (!pending) break;
          const known = await pending;
          // Another reader may have opened a newer prompt while this one waited.
          if (answers.get(path) !== pending) continue;
          if (known === null) throw e;
          if (known !== tried) {
            tried = known;
            retry = true;
          }
          break;
        }
        if (retry) continue;
        const next = ask(displayName(path), text === WRONG).then(
          (v) => (typeof v === 'string' ? v : null),
          () => null,
        );
        answers.set(path, next);
        const answer = await next;
        if (answer === null) throw e;
        tried = answer;
      }
    }
  }

  let position = 0;
  const consume = async (name: string, read: () => Promise<ArrayBuffer | Uint8Array>) => {
    const at = position++;
    let data: ArrayBuffer | Uint8Array | null = null;
    try {
      data = await read();
    } catch {
      result.failed.push(name);
      opts.unread?.(at);
    }
    if (data) {
      try {
        await opts.add({ name, data: wholeBuffer(data) }, at);
      } catch {
        result.failed.push(name);
      }
    }
    done++;
    report(false);
  };

  await pool(opts.files, (path) =>
    consume(displayName(path), () => {
      const m = zipMember(path);
      if (!m) return cmd.readFile(path);
      return withPassword(m.zip, (password) => cmd.zipEntry(m.zip, m.index, password));
    }),
  );

  let listed = opts.files.length;
  for (const path of opts.archives) {
    const name = displayName(path);
    opts.progress?.({ done, total, unpacking: name });
    let opened: { files: [number, string][]; truncated: boolean } | null = null;
    try {
      opened = await withPassword(path, (password) => cmd.archiveOpen(path, password, listed));
    } catch (e) {
      const text = failureText(e);
      result.failed.push(name);
      if (text !== NEEDS && text !== WRONG) result.problems.push(text);
    }
    if (opened) {
      const entries = Array.isArray(opened.files) ? opened.files : [];
      total += entries.length - 1;
      if (opened.truncated) result.truncated = true;
      listed += entries.length;
    } else {
      done++;
    }
    report(true);
    if (!opened) continue;
    try {
      await pool(opened.files, ([index, entry]) => consume(entry, () => cmd.archiveEntry(path, index)));
    } finally {
      await cmd.archiveClose(path).catch(() => {});
    }
  }
  return result;
}
