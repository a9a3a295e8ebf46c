// Native (uncompressed little-endian) images of every layout the page may show
// from the file's own bytes, and of the layouts it must not, each written
// twice: by DCMTK's dump2dcm and by pydicom. `shared` says whether the shown
// frame may be a view of the file: only where a decode would give the stored
// values back unchanged, in the same array type.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { CT_IMAGE, IMPLICIT_LE, EXPLICIT_LE, SECONDARY_CAPTURE, uid } from '../test/fixtures/dicom.mjs';

const MR_IMAGE = '1.2.840.10008.5.1.4.1.1.4';

/** Values over a picture: a ramp, a brighter square and the two extremes. */
function picture(n, lo, hi) {
  return Array.from({ length: n }, (_, i) => (i === 0 ? lo : i === n - 1 ? hi : lo + Math.round(((i * 7919) % n) / n * (hi - lo))));
}

function le(values, bits, signed) {
  if (bits === 8) return Buffer.from(signed ? new Int8Array(values).buffer : new Uint8Array(values).buffer);
  return Buffer.from(signed ? new Int16Array(values).buffer : new Uint16Array(values).buffer);
}

/** An overlay square in the top-left quarter, as 60xx3000 bits. */
function overlayBits(rows, columns) {
  const bits = Buffer.alloc(Math.ceil((rows * columns) / 8 / 2) * 2);
  for (let r = 0; r < rows / 2; r++) for (let c = 0; c < columns / 2; c++) bits[(r * columns + c) >> 3] |= 1 << ((r * columns + c) & 7);
  return bits;
}

const CASES = [
  { key: 'ct16s', what: '16-bit signed CT, rescale 1 and 0', bits: 16, signed: true, lo: -1000, hi: 1500, modality: 'CT', rescale: ['1', '0'], window: ['40', '400'], shared: true },
  { key: 'mr16u', what: '16-bit unsigned MR without rescale', bits: 16, lo: 0, hi: 3000, modality: 'MR', shared: true },
  { key: 'mono1', what: '16-bit unsigned MONOCHROME1', bits: 16, lo: 0, hi: 4000, photometric: 'MONOCHROME1', shared: true },
  { key: 'u8odd', what: '8-bit unsigned of odd length', bits: 8, rows: 7, columns: 9, lo: 3, hi: 250, shared: true },
  { key: 's8', what: '8-bit signed', bits: 8, signed: true, lo: -100, hi: 100, shared: true },
  { key: 'multi', what: '16-bit signed, 3 frames', bits: 16, signed: true, frames: 3, lo: -800, hi: 900, modality: 'CT', shared: true },
  { key: 'implicit', what: '16-bit signed in Implicit VR', bits: 16, signed: true, lo: -500, hi: 700, ts: IMPLICIT_LE, shared: true },
  // Bits 12-15 carry an overlay: they are masked at registration, the export keeps them.
  { key: 'u12high', what: '12-bit unsigned with an overlay in bits 12-15', bits: 16, stored: 12, lo: 0, hi: 4000, high: 0x1000, shared: true },
  { key: 'u16small', what: '16-bit unsigned within 0-255 (decoded to 8 bits)', bits: 16, lo: 0, hi: 200, shared: false },
  { key: 's16positive', what: '16-bit signed without negatives (decoded unsigned)', bits: 16, signed: true, lo: 10, hi: 3000, shared: false },
  { key: 's12', what: '12-bit signed, sign bits not extended', bits: 16, stored: 12, signed: true, lo: -1000, hi: 1500, shared: false },
  { key: 'rescaled', what: '16-bit unsigned CT, intercept -1024', bits: 16, lo: 0, hi: 3000, modality: 'CT', rescale: ['1', '-1024'], shared: false },
  { key: 'plane', what: '16-bit signed with an overlay plane', bits: 16, signed: true, lo: -300, hi: 600, overlay: true, shared: false },
  { key: 'rgb', what: '8-bit RGB', bits: 8, samples: 3, lo: 0, hi: 255, shared: false },
];

/** The elements of one case, as [tag, VR, value] with string or number values. */
function elementsOf(c, rows, columns) {
  const sopClass = c.modality === 'CT' ? CT_IMAGE : c.modality === 'MR' ? MR_IMAGE : SECONDARY_CAPTURE;
  const stored = c.stored ?? c.bits;
  const samples = c.samples ?? 1;
  return {
    sopClass,
    sopInstance: uid(),
    elements: [
      ['00080016', 'UI', sopClass],
      ['00080060', 'CS', c.modality ?? 'OT'],
      ['00100010', 'PN', 'FRAMES^TEST'],
      ['00100020', 'LO', '4711'],
      ['0020000D', 'UI', uid()],
      ['0020000E', 'UI', uid()],
      ['00200013', 'IS', '1'],
      ['00280002', 'US', samples],
      ['00280004', 'CS', c.photometric ?? (samples === 3 ? 'RGB' : 'MONOCHROME2')],
      ...(samples === 3 ? [['00280006', 'US', 0]] : []),
      ...(c.frames ? [['00280008', 'IS', String(c.frames)]] : []),
      ['00280010', 'US', rows],
      ['00280011', 'US', columns],
      ['00280030', 'DS', '0.5\\0.5'],
      ['00280100', 'US', c.bits],
      ['00280101', 'US', stored],
      ['00280102', 'US', stored - 1],
      ['00280103', 'US', c.signed ? 1 : 0],
      ...(c.window ? [['00281050', 'DS', c.window[0]], ['00281051', 'DS', c.window[1]]] : []),
      ...(c.rescale ? [['00281053', 'DS', c.rescale[0]], ['00281052', 'DS', c.rescale[1]]] : []),
      ...(c.high || c.overlay
        ? [
            ['60000010', 'US', rows],
            ['60000011', 'US', columns],
            ['60000040', 'CS', 'G'],
            ['60000050', 'SS', '1\\1'],
            ['60000100', 'US', c.high ? 16 : 1],
            ['60000102', 'US', c.high ? 12 : 0],
          ]
        : []),
    ],
  };
}

/** The pixel values of a case (samples interleaved), with the overlay bits set where it has them. */
function pixelsOf(c, rows, columns) {
  const n = rows * columns * (c.samples ?? 1) * (c.frames ?? 1);
  const values = picture(n, c.lo, c.hi);
  if (c.stored && c.signed) for (let i = 0; i < n; i++) values[i] &= (1 << c.stored) - 1;
  if (c.high) for (let r = 0; r < rows / 2; r++) for (let col = 0; col < columns / 2; col++) values[r * columns + col] |= c.high;
  return le(values, c.bits, c.signed && !c.stored);
}

const PYDICOM_WRITER = String.raw`
import json, sys
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.tag import Tag
spec = json.load(open(sys.argv[1]))
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = spec['sopClass']
meta.MediaStorageSOPInstanceUID = spec['sopInstance']
meta.TransferSyntaxUID = spec['ts']
ds = Dataset()
ds.file_meta = meta
ds.is_little_endian = True
ds.is_implicit_VR = spec['ts'] == '1.2.840.10008.1.2'
ds.SOPInstanceUID = spec['sopInstance']
for tag, vr, value in spec['elements']:
    if isinstance(value, str) and '\\' in value:
        value = value.split('\\')
    if vr == 'SS' and isinstance(value, list):
        value = [int(v) for v in value]
    ds.add_new(Tag(int(tag, 16)), vr, value)
if spec.get('overlayFile'):
    ds.add_new(Tag(0x60003000), 'OW', open(spec['overlayFile'], 'rb').read())
pixels = open(spec['pixelFile'], 'rb').read()
if len(pixels) % 2:
    pixels += b'\0'
ds.add_new(Tag(0x7fe00010), spec['pixelVR'], pixels)
ds.save_as(spec['out'], write_like_original=False)
`;

function dumpLine([tag, vr, value]) {
  return `(${tag.slice(0, 4)},${tag.slice(4)}) ${vr} ${typeof value === 'number' ? value : `[${value}]`}`;
}

/**
 * Writes every case under `dir` with both tools; answers the cases, each with
 * its two files (name and toolkit).
 */
export function buildNativeFrameFixtures(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const script = path.join(dir, 'write-native.py');
  fs.writeFileSync(script, PYDICOM_WRITER);
  return CASES.map((c) => {
    const rows = c.rows ?? 20;
    const columns = c.columns ?? 24;
    const ts = c.ts ?? EXPLICIT_LE;
    const pixelVR = c.bits === 8 ? 'OB' : 'OW';
    const pixelFile = path.join(dir, `${c.key}.raw`);
    fs.writeFileSync(pixelFile, pixelsOf(c, rows, columns));
    const overlayFile = c.overlay ? path.join(dir, `${c.key}.overlay`) : null;
    if (overlayFile) fs.writeFileSync(overlayFile, overlayBits(rows, columns));
    const files = [];
    {
      const { elements } = elementsOf(c, rows, columns);
      const dump = path.join(dir, `${c.key}.dump`);
      const lines = elements.map(dumpLine);
      lines.push(`(0008,0018) UI [${uid()}]`);
      if (overlayFile) lines.push(`(6000,3000) OW =${overlayFile}`);
      lines.push(`(7fe0,0010) ${pixelVR} =${pixelFile}`);
      fs.writeFileSync(dump, lines.join('\n') + '\n');
      const name = `${c.key}-dcmtk.dcm`;
      execFileSync('dump2dcm', ['-q', ts === IMPLICIT_LE ? '+ti' : '+te', dump, path.join(dir, name)], { stdio: ['ignore', 'ignore', 'pipe'] });
      files.push({ name, by: 'DCMTK' });
    }
    {
      const { sopClass, sopInstance, elements } = elementsOf(c, rows, columns);
      const name = `${c.key}-pydicom.dcm`;
      const spec = path.join(dir, `${c.key}.json`);
      fs.writeFileSync(spec, JSON.stringify({ sopClass, sopInstance, ts, elements, pixelFile, pixelVR, overlayFile, out: path.join(dir, name) }));
      execFileSync('/usr/bin/python3', [script, spec], { stdio: ['ignore', 'ignore', 'pipe'] });
      files.push({ name, by: 'pydicom' });
    }
    return { ...c, files };
  });
}
