// Writing files the user saves and filling the clipboard: the desktop's save
// and folder dialogs with the file plugin, or a browser download and the
// browser clipboard outside the application.
import {
  failureText,
  inDesktopShell,
  openDialog,
  saveDialog,
  writeClipboardImage,
  writeClipboardText,
  writeFileBytes,
  type DialogFilter,
} from '../chrome/bridge';
import { pathInside } from '../export/fileNames';

/** How long a browser download's object URL is kept before it is released. */
const DOWNLOAD_URL_MS = 10_000;

const DICOM_FILTER: DialogFilter = { name: 'DICOM', extensions: ['dcm'] };

/** How the file plugin refuses a place outside those the program may write. */
const FORBIDDEN_PATH = 'forbidden path: ';
/** What the user reads instead, with the places where saving works. */
export const SAVE_PLACES_TEXT = 'ที่นี่บันทึกไม่ได้ · บันทึกได้ในโฟลเดอร์ home ของคุณ หรือดิสก์ที่เสียบอยู่ (/media, /mnt)';

async function writeSaved(path: string, bytes: Uint8Array | ArrayBuffer): Promise<void> {
  try {
    await writeFileBytes(path, bytes);
  } catch (e) {
    if (failureText(e).startsWith(FORBIDDEN_PATH)) throw new Error(SAVE_PLACES_TEXT);
    throw e;
  }
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

function download(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_MS);
}

/** Asks where to save and writes the whole file there; false when the user cancelled. Write failures reach the caller. */
export async function saveFileAs(name: string, data: Blob | Uint8Array, filter: DialogFilter): Promise<boolean> {
  if (!inDesktopShell) {
    download(name, data instanceof Blob ? data : new Blob([data as BlobPart]));
    return true;
  }
  const path = await saveDialog({ defaultPath: name, filters: [filter], title: 'บันทึกไฟล์' });
  if (!path) return false;
  await writeSaved(path, data instanceof Blob ? await blobBytes(data) : data);
  return true;
}

export interface FileToSave {
  name: string;
  data: () => ArrayBuffer | Uint8Array | Promise<ArrayBuffer | Uint8Array>;
}

/**
 * Asks for a folder and writes each file into it by name, one after another,
 * replacing a file of the same name; the number written, or undefined when the
 * user cancelled. The first failure reaches the caller (files before it stay).
 */
export async function saveDicomFilesToFolder(files: FileToSave[]): Promise<number | undefined> {
  if (!inDesktopShell) {
    let n = 0;
    for (const f of files) {
      const bytes = await f.data();
      if (await saveFileAs(f.name, new Blob([bytes as BlobPart]), DICOM_FILTER)) n++;
    }
    return n;
  }
  const [folder] = await openDialog({ multiple: false, directory: true, recursive: true, title: 'เลือกโฟลเดอร์ที่จะบันทึกไฟล์' } as never);
  if (!folder) return undefined;
  let n = 0;
  for (const f of files) {
    await writeSaved(pathInside(folder, f.name), await f.data());
    n++;
  }
  return n;
}

export async function copyTextToClipboard(text: string): Promise<void> {
  await writeClipboardText(text);
}

export interface ClipboardPicture {
  rgba: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
  canvas: HTMLCanvasElement;
}

function pngOf(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? b.arrayBuffer().then((a) => resolve(new Uint8Array(a)), reject) : reject(new Error('image failed'))), 'image/png'),
  );
}

/** The shell's clipboard takes the picture as PNG bytes; the browser's as a PNG item. */
export async function copyImageToClipboard(image: ClipboardPicture): Promise<void> {
  await writeClipboardImage(await pngOf(image.canvas));
}
