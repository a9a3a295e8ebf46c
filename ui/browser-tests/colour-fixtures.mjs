// Colour from other encoders: a real Segmented Palette Colour LUT file against
// pydicom's and GDCM's expansion of its tables, the same file with a table that
// cannot be expanded (which must fail with a reason, not hang), and 8-bit JPEG
// Extended YCbCr in each subsampling against libjpeg as DCMTK and GDCM run it.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { image } from './conformance-fixtures.mjs';
import { paletteBomb } from './hostile-fixtures.mjs';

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
  // Big Endian: the segment words high byte first, as published and as DCMTK writes the little-endian one.
  const big = 'gdcm-US-ALOKA-16_big.dcm';
  fs.copyFileSync(path.join(PUBLIC, big), path.join(dir, big));
  cases.push({ klass: 'Segmented Palette Colour LUT, Big Endian (Aloka, public)', file: big, frames: [rgbOf(path.join(dir, big))], exact: true, color: true, tolerance: 0 });
  const dcmtkBig = 'palette-segmented-big-dcmtk.dcm';
  execFileSync('dcmconv', ['-q', '+tb', file, path.join(dir, dcmtkBig)]);
  cases.push({ klass: 'Segmented Palette Colour LUT, Big Endian (DCMTK dcmconv +tb)', file: dcmtkBig, frames: [rgbOf(path.join(dir, dcmtkBig))], exact: true, color: true, tolerance: 0 });
  // Indirect segments copying every level below: four levels make a million entries of a table that holds 65,536 at most.
  paletteBomb(path.join(dir, 'palette-multiplying.dcm'), 4, 1);
  cases.push({ klass: 'Segmented Palette Colour LUT whose indirect segments multiply', file: 'palette-multiplying.dcm', failsWith: /segmented red palette: more than 65536 entries/ });
  cases.push(...jpegExtendedColour(dir));
  return cases;
}

/** RGB samples as dcmj2pnm writes them (binary PPM). */
function ppmOf(file) {
  const out = `${file}.ppm`;
  execFileSync('dcmj2pnm', ['--write-raw-pnm', file, out]);
  const b = fs.readFileSync(out);
  let pos = 0;
  for (let fields = 0; fields < 4; fields++) {
    while (b[pos] <= 0x20) pos++;
    while (b[pos] > 0x20) pos++;
  }
  return Array.from(b.subarray(pos + 1));
}

/**
 * 8-bit JPEG Extended (process 2+4) in YCbCr by dcmcjpeg, 4:2:2, 4:1:1 and 4:4:4,
 * over colour edges three pixels apart, where chroma upsampling shows: against
 * DCMTK's decode and GDCM's (its YCbCr turned to RGB by DCMTK).
 */
function jpegExtendedColour(dir) {
  const swatch = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [0, 255, 255], [255, 0, 255], [255, 255, 255], [30, 30, 30]];
  const n = 32;
  const pixels = Uint8Array.from(Array.from({ length: n * n }, (_, i) => swatch[(Math.floor(Math.floor(i / n) / 3) + Math.floor((i % n) / 3)) % 8]).flat());
  const source = path.join(dir, 'jpeg-extended-source.dcm');
  fs.writeFileSync(source, image({ rows: n, columns: n, samples: 3, bits: 8, pixels }));
  return [
    ['+s2', 'YBR_FULL_422, 4:2:2'],
    ['+np', 'YBR_FULL_422, 4:1:1'],
    ['+s4', 'YBR_FULL, 4:4:4'],
  ].map(([option, label]) => {
    const name = `jpeg-extended-ybr${option}.dcm`;
    const file = path.join(dir, name);
    execFileSync('dcmcjpeg', ['+ee', '+cy', option, source, file]);
    const gdcm = path.join(dir, `${name}.gdcm.dcm`);
    execFileSync('gdcmconv', ['--raw', file, gdcm]);
    // The display quantises to 8 bits: DCMTK's and GDCM's colour transforms round apart by up to 2.
    return { klass: `8-bit JPEG Extended YCbCr, ${label}`, file: name, frames: [ppmOf(file)], tolerance: 1, color: true, others: { gdcm: ppmOf(gdcm) }, othersTolerance: 2, drawn: true };
  });
}
