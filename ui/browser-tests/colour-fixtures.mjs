// Palette colour from other encoders: a real Segmented Palette Colour LUT file
// against pydicom's and GDCM's expansion of its tables, and the same file with
// a table that cannot be expanded, which must fail with a reason, not hang.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const PYTHON = '/usr/bin/python3';
const PUBLIC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'test', 'fixtures', 'public');

/** RGB samples, pixel by pixel, of the file's palette applied, shown by their high byte (as DCMTK draws 16-bit tables). */
const RGB_OF = `
import sys, pydicom, numpy as np
from pydicom.pixel_data_handlers.util import apply_color_lut
ds = pydicom.dcmread(sys.argv[1])
rgb = ds.pixel_array if ds.PhotometricInterpretation == 'RGB' else apply_color_lut(ds.pixel_array, ds)
sys.stdout.buffer.write((rgb.astype(np.uint32) >> 8).astype(np.uint8).tobytes())
`;

function rgbOf(file) {
  return Array.from(execFileSync(PYTHON, ['-c', RGB_OF, file], { maxBuffer: 1 << 26 }));
}

export function buildColourFixtures(dir) {
  const name = 'gdcm-US-ALOKA-16.dcm';
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(PUBLIC, name), file);
  // GDCM's own expansion, applied: the same tables by a second toolkit.
  const gdcm = path.join(dir, `${name}.rgb.dcm`);
  execFileSync('gdcmconv', ['--apply-lut', file, gdcm]);
  const cases = [
    { klass: 'Segmented Palette Colour LUT, 65536 entries (Aloka, public)', file: name, frames: [rgbOf(file)], exact: true, color: true, others: { gdcm: rgbOf(gdcm) }, tolerance: 0, drawn: true },
  ];
  // The red table's first segment made linear: nothing comes before it to start from.
  const broken = Buffer.from(fs.readFileSync(file));
  const at = broken.indexOf(Buffer.from([0x28, 0x00, 0x21, 0x12]));
  broken.writeUInt16LE(1, at + 8);
  fs.writeFileSync(path.join(dir, 'palette-segmented-broken.dcm'), broken);
  cases.push({ klass: 'Segmented Palette Colour LUT that cannot be expanded', file: 'palette-segmented-broken.dcm', failsWith: /segmented red palette: a linear segment with no value before it/ });
  return cases;
}
