// The benches' CT folder: `slices` 512² slices of the phantom, one series,
// written as IM0000… into `folder`, and the desktop program's way through it.
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

/** Writes the folder; answers the bytes written. */
export function writeCtFolder(folder, slices, size = 512) {
  fs.mkdirSync(folder, { recursive: true });
  const study = uid();
  const series = uid();
  let bytes = 0;
  for (let k = 0; k < slices; k++) {
    const data = ctSlice({ rows: size, columns: size, pixels: phantomPixels(size, k, slices), studyUid: study, seriesUid: series, instanceNumber: k + 1, position: [-180, -180, k] });
    fs.writeFileSync(path.join(folder, `IM${String(k).padStart(4, '0')}`), data);
    bytes += data.length;
  }
  return bytes;
}

/**
 * Steps the desktop program's shown series down to its last slice with the
 * viewer's own key, each step waiting (at most 2 s) for its image.
 */
export async function scrollToLast(app, slices) {
  await app.run(async (count) => {
    const d = document.documentElement.dataset;
    const shown = () => Number(d.clvImagesShown ?? '0');
    const step = async (key) => {
      const before = shown();
      window.dispatchEvent(new KeyboardEvent('keydown', { code: key, key, bubbles: true }));
      const end = performance.now() + 2000;
      while (shown() === before && performance.now() < end) await new Promise((r) => requestAnimationFrame(r));
      return shown() !== before;
    };
    let down = 0;
    while (down < count - 1 && (await step('ArrowDown'))) down++;
  }, slices);
}
