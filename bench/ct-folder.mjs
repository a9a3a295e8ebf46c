// The benches' CT folder: `slices` 512² slices of the phantom, one series,
// written as IM0000… into `folder`; answers the bytes written.
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, phantomPixels, uid } from '../ui/test/fixtures/dicom.mjs';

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
