// Small files that declare far more than they hold: a deflated data set that
// inflates past the page's limit (the tests' own writer, streaming its zeros
// through zlib, and pydicom's writer), files of tiny frames past the frame limit
// (pydicom, and DCMTK's dump2dcm for 1-bit), and a Segmented Palette Colour LUT
// whose indirect segments multiply (the tests' own writer). Run as a script,
// it writes the sizes an attack would use, for measuring the desktop program:
//   node hostile-fixtures.mjs DIR
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { image } from './conformance-fixtures.mjs';
import { part10, uid } from '../test/fixtures/dicom.mjs';

const PYTHON = '/usr/bin/python3';
const DEFLATED_LE = '1.2.840.10008.1.2.1.99';
const MiB = 1024 * 1024;

/** A 4 × 4 image whose data set ends in a private OB of `zeros` zero bytes, deflated as it streams (own writer). */
export async function deflatedBomb(file, zeros) {
  const whole = part10({
    sopClass: '1.2.840.10008.5.1.4.1.1.7',
    sopInstance: uid(),
    transferSyntax: DEFLATED_LE,
    elements: [
      [0x00100010, 'PN', 'BOMB^OWN'],
      [0x0020000d, 'UI', uid()],
      [0x0020000e, 'UI', uid()],
      [0x00280002, 'US', 1],
      [0x00280004, 'CS', 'MONOCHROME2'],
      [0x00280010, 'US', 4],
      [0x00280011, 'US', 4],
      [0x00280100, 'US', 8],
      [0x00280101, 'US', 8],
      [0x00280102, 'US', 7],
      [0x00280103, 'US', 0],
      [0x7fe00010, 'OB', Buffer.from(Array.from({ length: 16 }, (_, i) => i * 16))],
    ],
  });
  const metaEnd = 132 + 12 + whole.readUInt32LE(140);
  const trailer = Buffer.alloc(12 + 8 + 4);
  // (7FE1,0010) LO "BOMB", then (7FE1,1010) OB of the zeros.
  trailer.writeUInt16LE(0x7fe1, 0);
  trailer.writeUInt16LE(0x0010, 2);
  trailer.write('LO', 4, 'latin1');
  trailer.writeUInt16LE(4, 6);
  trailer.write('BOMB', 8, 'latin1');
  trailer.writeUInt16LE(0x7fe1, 12);
  trailer.writeUInt16LE(0x1010, 14);
  trailer.write('OB', 16, 'latin1');
  trailer.writeUInt32LE(zeros, 20);
  const out = [];
  const deflate = zlib.createDeflateRaw({ level: 9 });
  deflate.on('data', (d) => out.push(d));
  const done = new Promise((resolve, reject) => {
    deflate.on('end', resolve);
    deflate.on('error', reject);
  });
  const write = (b) => (deflate.write(b) ? Promise.resolve() : new Promise((r) => deflate.once('drain', r)));
  await write(whole.subarray(metaEnd));
  await write(trailer);
  const block = Buffer.alloc(MiB);
  for (let left = zeros; left > 0; left -= block.length) await write(left >= block.length ? block : block.subarray(0, left));
  deflate.end();
  await done;
  fs.writeFileSync(file, Buffer.concat([whole.subarray(0, metaEnd), ...out]));
}

const PYDICOM_DEFLATED = `
import sys, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import DeflatedExplicitVRLittleEndian
u = sys.argv[3]
m = FileMetaDataset()
m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
m.MediaStorageSOPInstanceUID = u
m.TransferSyntaxUID = DeflatedExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = m
ds.SOPClassUID = m.MediaStorageSOPClassUID
ds.SOPInstanceUID = u
ds.StudyInstanceUID = u + '.1'
ds.SeriesInstanceUID = u + '.2'
ds.Modality = 'OT'
ds.PatientName = 'BOMB^PYDICOM'
ds.Rows = ds.Columns = 4
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.add_new(0x00090010, 'LO', 'BOMB')
ds.add_new(0x00091010, 'OB', bytes(int(sys.argv[2])))
ds.PixelData = bytes(range(0, 256, 16))
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
`;

/** The same through pydicom's writer, the private OB in group 0009. */
export function pydicomDeflatedBomb(file, zeros) {
  execFileSync(PYTHON, ['-c', PYDICOM_DEFLATED, file, String(zeros), uid()]);
}

const PYDICOM_FRAMES = `
import sys, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
u = sys.argv[3]
n = int(sys.argv[2])
m = FileMetaDataset()
m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.2'
m.MediaStorageSOPInstanceUID = u
m.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = m
ds.SOPClassUID = m.MediaStorageSOPClassUID
ds.SOPInstanceUID = u
ds.StudyInstanceUID = u + '.1'
ds.SeriesInstanceUID = u + '.2'
ds.Modality = 'OT'
ds.PatientName = 'FRAMES^PYDICOM'
ds.NumberOfFrames = n
ds.Rows = ds.Columns = 1
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = bytes(i % 251 for i in range(n)) + (b'\\0' if n % 2 else b'')
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
`;

/** `frames` frames of one 8-bit pixel each (pydicom). */
export function tinyFrames8(file, frames) {
  execFileSync(PYTHON, ['-c', PYDICOM_FRAMES, file, String(frames), uid()]);
}

/** `frames` frames of one 1-bit pixel each, through DCMTK's dump2dcm. */
export function tinyFrames1(file, frames) {
  const raw = `${file}.raw`;
  const bytes = Buffer.alloc(Math.ceil(frames / 8 / 2) * 2, 0x55);
  fs.writeFileSync(raw, bytes);
  const id = uid();
  const dump = `${file}.dump`;
  fs.writeFileSync(
    dump,
    [
      '(0002,0002) UI [1.2.840.10008.5.1.4.1.1.7.1]',
      `(0002,0003) UI [${id}]`,
      '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.1]',
      `(0008,0018) UI [${id}]`,
      '(0008,0060) CS [OT]',
      '(0010,0010) PN [FRAMES^DCMTK]',
      `(0020,000d) UI [${id}.1]`,
      `(0020,000e) UI [${id}.2]`,
      '(0028,0002) US 1',
      '(0028,0004) CS [MONOCHROME2]',
      `(0028,0008) IS [${frames}]`,
      '(0028,0010) US 1',
      '(0028,0011) US 1',
      '(0028,0100) US 1',
      '(0028,0101) US 1',
      '(0028,0102) US 0',
      '(0028,0103) US 0',
      `(7fe0,0010) OB =${raw}`,
    ].join('\n'),
  );
  execFileSync('dump2dcm', ['-q', '+te', '+Ug', '+l', String(bytes.length + 1), dump, file]);
}

/**
 * Segments of one colour that double (copies 1) or triple (copies 2) at each
 * of `levels` levels: a discrete entry and a linear run to 65,536 entries, then
 * per level `copies` indirect segments, each copying every segment of the levels below.
 */
export function paletteBombWords(levels, copies) {
  const words = [0, 1, 0, 1, 65535, 65535];
  let below = 2;
  for (let l = 1; l <= levels; l++) {
    for (let c = 0; c < copies; c++) words.push(2, below, 0, 0);
    below += copies;
  }
  return words;
}

/** An 8-bit PALETTE COLOR image whose red table multiplies (own writer); green and blue are plain ramps. */
export function paletteBomb(file, levels, copies) {
  const table = (w) => Buffer.from(Uint16Array.from(w).buffer);
  const ramp = [0, 1, 0, 1, 255, 65535];
  fs.writeFileSync(
    file,
    image({
      rows: 4,
      columns: 4,
      bits: 8,
      photometric: 'PALETTE COLOR',
      modality: 'US',
      pixels: Buffer.from(Array.from({ length: 16 }, (_, i) => i * 16)),
      extra: [
        [0x00281101, 'US', [256, 0, 16]],
        [0x00281102, 'US', [256, 0, 16]],
        [0x00281103, 'US', [256, 0, 16]],
        [0x00281221, 'OW', table(paletteBombWords(levels, copies))],
        [0x00281222, 'OW', table(ramp)],
        [0x00281223, 'OW', table(ramp)],
      ],
    }),
  );
}

/** The files an attack would send, as measured on the desktop program's web process. */
async function writeAttackSizes(dir) {
  fs.mkdirSync(dir, { recursive: true });
  await deflatedBomb(path.join(dir, 'deflated-1GiB.dcm'), 1024 * MiB);
  paletteBomb(path.join(dir, 'palette-multiplying.dcm'), 8, 2);
  tinyFrames8(path.join(dir, 'frames-8bit-2000000.dcm'), 2_000_000);
  tinyFrames1(path.join(dir, 'frames-1bit-4000000.dcm'), 4_000_000);
  for (const f of fs.readdirSync(dir)) if (/\.(raw|dump)$/.test(f)) fs.rmSync(path.join(dir, f));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await writeAttackSizes(process.argv[2]);
