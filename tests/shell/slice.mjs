// A small CT slice for the desktop suites, made by DCMTK's dump2dcm.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A CT slice of `size` x `size` (128 unless told) with a gradient, written
// into `dir` (as `name`); `spacing` gives it a Pixel Spacing in mm (and an
// axial position at the origin); `lumps` are ellipses [column, row, rx, ry]
// of 3000, far above the gradient.
export function makeSlice(dir, { sop = '2.25.1711', patient = 'Smoke^Test', series = '2.25.1713', number, description, name = 'slice.dcm', size = 128, spacing, lumps = [] } = {}) {
  const raw = Buffer.alloc(size * size * 2);
  const inLump = (x, y) => lumps.some(([c, r, rx, ry]) => ((x - c) / rx) ** 2 + ((y - r) / ry) ** 2 <= 1);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) raw.writeUInt16LE(inLump(x, y) ? 3000 : (x * 8 + y * 4) % 1000, (y * size + x) * 2);
  writeFileSync(join(dir, 'px.raw'), raw);
  const dump = [
    '(0008,0016) UI =CTImageStorage', `(0008,0018) UI [${sop}]`, '(0008,0020) DA [20260101]',
    '(0008,0060) CS [CT]', `(0010,0010) PN [${patient}]`, '(0010,0020) LO [123456789]',
    '(0020,000d) UI [2.25.1712]', `(0020,000e) UI [${series}]`, '(0020,0013) IS [1]',
    ...(number === undefined ? [] : [`(0020,0011) IS [${number}]`]),
    ...(description === undefined ? [] : [`(0008,103e) LO [${description}]`]),
    '(0028,0002) US 1', '(0028,0004) CS [MONOCHROME2]', `(0028,0010) US ${size}`, `(0028,0011) US ${size}`,
    ...(spacing === undefined ? [] : [
      '(0020,0032) DS [0\\0\\0]', '(0020,0037) DS [1\\0\\0\\0\\1\\0]', `(0028,0030) DS [${spacing}\\${spacing}]`,
    ]),
    '(0028,0100) US 16', '(0028,0101) US 16', '(0028,0102) US 15', '(0028,0103) US 0',
    '(0028,1050) DS [500]', '(0028,1051) DS [1000]', `(7fe0,0010) OW =${join(dir, 'px.raw')}`,
  ].join('\n');
  writeFileSync(join(dir, 'slice.dump'), dump + '\n');
  const out = join(dir, name);
  const r = spawnSync('dump2dcm', ['-q', '+te', join(dir, 'slice.dump'), out]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

// A 96 x 96 slice of three columns of stored values, one series of study
// 2.25.9912, with a window one value wide (LINEAR_EXACT) centred at `center`.
export function makeStepSlice(dir, { name, modality, signed, stored, intercept, center, number }) {
  const raw = Buffer.alloc(96 * 96 * 2);
  for (let i = 0; i < 96 * 96; i++) {
    const v = stored[Math.floor((i % 96) / 32)];
    if (signed) raw.writeInt16LE(v, i * 2);
    else raw.writeUInt16LE(v, i * 2);
  }
  writeFileSync(join(dir, `${name}.raw`), raw);
  const dump = [
    `(0008,0016) UI =${modality === 'CT' ? 'CTImageStorage' : 'MRImageStorage'}`, `(0008,0018) UI [2.25.99${number}1]`,
    '(0008,0020) DA [20260101]', `(0008,0060) CS [${modality}]`, '(0010,0010) PN [Display^Steps]', '(0010,0020) LO [555]',
    '(0020,000d) UI [2.25.9912]', `(0020,000e) UI [2.25.99${number}3]`, `(0020,0011) IS [${number}]`, '(0020,0013) IS [1]',
    '(0028,0002) US 1', '(0028,0004) CS [MONOCHROME2]', '(0028,0010) US 96', '(0028,0011) US 96',
    '(0028,0100) US 16', '(0028,0101) US 16', '(0028,0102) US 15', `(0028,0103) US ${signed ? 1 : 0}`,
    `(0028,1050) DS [${center}]`, '(0028,1051) DS [1]', '(0028,1056) CS [LINEAR_EXACT]',
    ...(intercept === undefined ? [] : [`(0028,1052) DS [${intercept}]`, '(0028,1053) DS [1]']),
    `(7fe0,0010) OW =${join(dir, `${name}.raw`)}`,
  ].join('\n');
  writeFileSync(join(dir, `${name}.dump`), dump + '\n');
  const out = join(dir, `${name}.dcm`);
  const r = spawnSync('dump2dcm', ['-q', '+te', join(dir, `${name}.dump`), out]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}
