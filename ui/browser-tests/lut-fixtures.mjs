// Grey images with lookup tables and windows, written by three toolkits
// (pydicom's writer, DCMTK's dump2dcm, the tests' own writer), with the picture
// dcmj2pnm draws of each and the values DCMTK and pydicom read through their
// Modality LUT. Every picture is 64 × 64 in 4 × 4 blocks of one value, so a
// block's centre reads the same whatever the viewport's interpolation.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { image } from './conformance-fixtures.mjs';

const PYTHON = '/usr/bin/python3';
const CR_IMAGE = '1.2.840.10008.5.1.4.1.1.1';
export const SIDE = 64;
export const BLOCK = 4;
const BLOCKS = (SIDE / BLOCK) ** 2;

function run(tool, args) {
  return execFileSync(tool, args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

/** The block values of a picture: block k (row-major) holds values[k]. */
function blockPixels(values) {
  const per = SIDE / BLOCK;
  return Array.from({ length: SIDE * SIDE }, (_, i) => values[Math.floor(Math.floor(i / SIDE) / BLOCK) * per + Math.floor((i % SIDE) / BLOCK)]);
}

/** One sample per block, at its centre, of a picture given pixel by pixel. */
export function perBlock(pixels) {
  const per = SIDE / BLOCK;
  return Array.from({ length: BLOCKS }, (_, k) => pixels[(Math.floor(k / per) * BLOCK + 1) * SIDE + (k % per) * BLOCK + 1]);
}

/** Samples of a binary or 16-bit ASCII PGM as dcmj2pnm writes it. */
function readPgm(file) {
  const b = fs.readFileSync(file);
  const ascii = b[1] === 0x32;
  const text = b.toString('latin1');
  const fields = [];
  let pos = 0;
  while (fields.length < 4) {
    while (/\s/.test(text[pos])) pos++;
    if (text[pos] === '#') {
      while (text[pos] !== '\n') pos++;
      continue;
    }
    let s = '';
    while (pos < text.length && !/\s/.test(text[pos])) s += text[pos++];
    fields.push(s);
  }
  if (ascii) return text.slice(pos).trim().split(/\s+/).map(Number);
  return Array.from(b.subarray(pos + 1));
}

/** What dcmj2pnm draws with these options, one sample per block. */
function drawnBy(file, options) {
  const out = `${file}.${options.join('')}.pgm`;
  run('dcmj2pnm', [...options, file, out]);
  return perBlock(readPgm(out));
}

/** The Modality LUT's output as DCMTK reads it: no VOI, 16-bit output over the table's 16-bit range. */
function dcmtkValues(file) {
  const out = `${file}.values.pgm`;
  run('dcmj2pnm', ['+M', '--no-windowing', '+opw', file, out]);
  return perBlock(readPgm(out));
}

const PYDICOM_VALUES = `
import sys, json, pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
ds = pydicom.dcmread(sys.argv[1])
v = apply_modality_lut(ds.pixel_array, ds)
print(json.dumps([int(v[(k // 16) * 4 + 1, (k % 16) * 4 + 1]) for k in range(256)]))
`;

/** The Modality LUT's output as pydicom reads it, one per block. */
function pydicomValues(file) {
  return JSON.parse(run(PYTHON, ['-c', PYDICOM_VALUES, file]).toString());
}

/** A CR as pydicom writes it; the LUT items' Data as US (a list) or OW (bytes), the descriptor's VR as given. */
const PYDICOM_WRITER = `
import sys, json, struct, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian
layout = json.load(open(sys.argv[2]))
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '${CR_IMAGE}'
meta.MediaStorageSOPInstanceUID = layout['uid']
meta.TransferSyntaxUID = ImplicitVRLittleEndian if layout.get('implicit') else ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = layout['uid']
ds.StudyInstanceUID = layout['uid'] + '.1'
ds.SeriesInstanceUID = layout['uid'] + '.2'
ds.PatientName = 'LUT^PYDICOM'
ds.PatientID = '4244'
ds.Modality = 'CR'
ds.Rows = ds.Columns = ${SIDE}
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = layout['photometric']
ds.BitsAllocated = 16
ds.BitsStored = layout['stored']
ds.HighBit = layout['stored'] - 1
ds.PixelRepresentation = 1 if layout['signed'] else 0
def item(t, extra):
    it = Dataset()
    if t == 'empty':
        # An item whose descriptor and data hold no value, as some writers leave one.
        it.add_new(0x00283002, 'US', None)
        it.add_new(0x00283006, 'US', None)
        return it
    it.add_new(0x00283002, t['descriptorVR'], t['descriptor'])
    if t['dataVR'] == 'OW':
        it.add_new(0x00283006, 'OW', struct.pack('<%dH' % len(t['data']), *t['data']))
    else:
        it.add_new(0x00283006, 'US', t['data'])
    for k, v in extra.items():
        setattr(it, k, v)
    return it
if 'modality' in layout:
    ds.ModalityLUTSequence = Sequence([item(layout['modality'], {'ModalityLUTType': 'OD'})])
if 'voi' in layout:
    ds.VOILUTSequence = Sequence([item(layout['voi'], {'LUTExplanation': 'CURVE'})])
if 'window' in layout:
    ds.WindowCenter, ds.WindowWidth = layout['window']
if 'rescale' in layout:
    ds.RescaleIntercept, ds.RescaleSlope = layout['rescale']
    ds.RescaleType = 'US'
ds.is_little_endian = True
ds.is_implicit_VR = bool(layout.get('implicit'))
ds.PixelData = struct.pack('<%d%s' % (len(layout['pixels']), 'h' if layout['signed'] else 'H'), *layout['pixels'])
ds.save_as(sys.argv[1], write_like_original=False)
`;

function pydicomFile(file, layout) {
  const json = `${file}.json`;
  fs.writeFileSync(json, JSON.stringify(layout));
  run(PYTHON, ['-c', PYDICOM_WRITER, file, json]);
}

/** A file through DCMTK's dump2dcm: the elements as dump lines, the pixels from a raw file beside it. */
function dcmtkFile(file, lines, pixels) {
  const raw = `${file}.raw`;
  fs.writeFileSync(raw, Buffer.from(Uint16Array.from(pixels).buffer));
  const dump = `${file}.dump`;
  fs.writeFileSync(dump, [...lines, `(7fe0,0010) OW =${raw}`].join('\n'));
  run('dump2dcm', ['-q', '+te', '+Ug', '+l', '100000', dump, file]);
  if (!fs.existsSync(file)) throw new Error(`dump2dcm wrote no ${file}`);
}

/** Stored values 0, 16, … 4080 (12 bits), one per block. */
const STORED_12 = Array.from({ length: BLOCKS }, (_, k) => k * 16);

/** Smooth tone curves over a table of n entries, to `max`: a gamma and an exponential shoulder. */
const gamma = (n, max, g) => Array.from({ length: n }, (_, i) => Math.round(max * (i / (n - 1)) ** g));
const shoulder = (n, max) => Array.from({ length: n }, (_, i) => Math.round((max * (1 - Math.exp((-4 * i) / (n - 1)))) / (1 - Math.exp(-4))));

/**
 * Builds every class under `dir`: its file, the dcmj2pnm options its picture is
 * compared with, that picture (one grey per block), and for a Modality LUT the
 * values DCMTK and pydicom read (one per block).
 */
export function buildLutFixtures(dir) {
  const cases = [];
  const at = (name) => path.join(dir, name);

  // A CR whose Modality LUT is a gamma curve (16-bit entries), shown through the file's window.
  {
    const file = at('lut-cr-modality-gamma.dcm');
    pydicomFile(file, {
      uid: '2.25.4244000101',
      photometric: 'MONOCHROME2',
      stored: 12,
      signed: false,
      pixels: blockPixels(STORED_12),
      modality: { descriptorVR: 'US', descriptor: [4096, 0, 16], dataVR: 'US', data: gamma(4096, 65535, 0.45) },
      window: ['30000', '50000'],
    });
    cases.push({ klass: 'CR, gamma Modality LUT, file window (pydicom)', file: path.basename(file), options: ['+M', '+Wi', '1'], values: true });
  }

  // A decreasing Modality LUT on signed stored values (first mapped −2048, SS), written by DCMTK, shown through its window.
  {
    const file = at('lut-modality-inverted-signed.dcm');
    const stored = Array.from({ length: BLOCKS }, (_, k) => k * 16 - 2048);
    const table = shoulder(4096, 40000).reverse();
    dcmtkFile(
      file,
      [
        '(0002,0002) UI [1.2.840.10008.5.1.4.1.1.1]',
        '(0002,0003) UI [2.25.4244000102]',
        '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.1]',
        '(0008,0018) UI [2.25.4244000102]',
        '(0008,0060) CS [CR]',
        '(0010,0010) PN [LUT^DCMTK]',
        '(0020,000d) UI [2.25.4244000102.1]',
        '(0020,000e) UI [2.25.4244000102.2]',
        '(0028,0002) US 1',
        '(0028,0004) CS [MONOCHROME2]',
        `(0028,0010) US ${SIDE}`,
        `(0028,0011) US ${SIDE}`,
        '(0028,0100) US 16',
        '(0028,0101) US 12',
        '(0028,0102) US 11',
        '(0028,0103) US 1',
        '(0028,1050) DS [20000]',
        '(0028,1051) DS [40000]',
        '(0028,3000) SQ (Sequence with explicit length #=1)',
        '(fffe,e000) na (Item with explicit length #=3)',
        '(0028,3002) SS 4096\\-2048\\16',
        '(0028,3004) LO [OD]',
        `(0028,3006) US ${table.join('\\')}`,
        '(fffe,e00d) na (ItemDelimitationItem)',
        '(fffe,e0dd) na (SequenceDelimitationItem)',
      ],
      blockPixels(stored.map((v) => v & 0xffff)),
    );
    cases.push({ klass: 'signed stored values, decreasing Modality LUT, file window (DCMTK)', file: path.basename(file), options: ['+M', '+Wi', '1'], values: true });
  }

  // A VOI LUT with a shoulder (12-bit entries) in Implicit VR, where the descriptor reads as US (DCMTK).
  {
    const file = at('lut-voi-shoulder-implicit.dcm');
    const table = shoulder(4096, 4095);
    dcmtkFile(
      file,
      [
        '(0002,0002) UI [1.2.840.10008.5.1.4.1.1.1]',
        '(0002,0003) UI [2.25.4244000103]',
        '(0002,0010) UI =LittleEndianImplicit',
        '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.1]',
        '(0008,0018) UI [2.25.4244000103]',
        '(0008,0060) CS [CR]',
        '(0010,0010) PN [LUT^DCMTK]',
        '(0020,000d) UI [2.25.4244000103.1]',
        '(0020,000e) UI [2.25.4244000103.2]',
        '(0028,0002) US 1',
        '(0028,0004) CS [MONOCHROME2]',
        `(0028,0010) US ${SIDE}`,
        `(0028,0011) US ${SIDE}`,
        '(0028,0100) US 16',
        '(0028,0101) US 12',
        '(0028,0102) US 11',
        '(0028,0103) US 0',
        '(0028,1050) DS [2048]',
        '(0028,1051) DS [4096]',
        '(0028,3010) SQ (Sequence with explicit length #=1)',
        '(fffe,e000) na (Item with explicit length #=2)',
        '(0028,3002) US 4096\\0\\12',
        `(0028,3006) US ${table.join('\\')}`,
        '(fffe,e00d) na (ItemDelimitationItem)',
        '(fffe,e0dd) na (SequenceDelimitationItem)',
      ],
      blockPixels(STORED_12),
    );
    // dump2dcm writes the meta group as told; the data set follows the syntax it names.
    run('dcmconv', ['-q', '+ti', file, `${file}.implicit`]);
    fs.renameSync(`${file}.implicit`, file);
    // Its window (centre 2048, width 4096) chosen over the table draws as dcmj2pnm's +Wi 1.
    cases.push({ klass: 'VOI LUT with a shoulder, Implicit VR (DCMTK)', file: path.basename(file), options: ['+Wl', '1'], window: [2048, 4096] });
  }

  // An inverted VOI LUT (10-bit entries in OW) by the tests' own writer.
  {
    const table = gamma(4096, 1023, 2.2).reverse();
    const file = at('lut-voi-inverted.dcm');
    fs.writeFileSync(
      file,
      image({
        rows: SIDE,
        columns: SIDE,
        stored: 12,
        modality: 'CR',
        sopClass: CR_IMAGE,
        pixels: new Uint8Array(Uint16Array.from(blockPixels(STORED_12)).buffer),
        extra: [[0x00283010, 'SQ', [[[0x00283002, 'US', [4096, 0, 10]], [0x00283006, 'OW', Buffer.from(Uint16Array.from(table).buffer)]]]]],
      }),
    );
    cases.push({ klass: 'inverted VOI LUT, 10-bit entries in OW (own writer)', file: path.basename(file), options: ['+Wl', '1'] });
  }

  // Both tables on a MONOCHROME1 image, LUT Data in OW (pydicom).
  {
    const file = at('lut-both-monochrome1.dcm');
    pydicomFile(file, {
      uid: '2.25.4244000105',
      photometric: 'MONOCHROME1',
      stored: 12,
      signed: false,
      pixels: blockPixels(STORED_12),
      modality: { descriptorVR: 'US', descriptor: [4096, 0, 16], dataVR: 'OW', data: gamma(4096, 60000, 1.8) },
      voi: { descriptorVR: 'US', descriptor: [0, 0, 12], dataVR: 'OW', data: shoulder(65536, 4095) },
    });
    cases.push({ klass: 'MONOCHROME1 with a Modality LUT and a 65536-entry VOI LUT (pydicom)', file: path.basename(file), options: ['+M', '+Wl', '1'], values: true, monochrome1: true });
  }

  // Window width 0: DICOM's linear function has no such window; DCMTK refuses it and
  // pydicom raises, so the picture is the one without a window (the page's: min to max).
  {
    const file = at('window-width-0.dcm');
    fs.writeFileSync(
      file,
      image({
        rows: SIDE,
        columns: SIDE,
        stored: 12,
        modality: 'CR',
        sopClass: CR_IMAGE,
        pixels: new Uint8Array(Uint16Array.from(blockPixels(STORED_12)).buffer),
        extra: [
          [0x00281050, 'DS', '2000'],
          [0x00281051, 'DS', '0'],
        ],
      }),
    );
    cases.push({ klass: 'window width 0 (own writer)', file: path.basename(file), options: ['--min-max-window'] });
  }

  // An empty Modality LUT item: DCMTK warns and ignores the table, drawing with the rescale (pydicom).
  {
    const file = at('lut-modality-empty-item.dcm');
    pydicomFile(file, {
      uid: '2.25.4244000107',
      photometric: 'MONOCHROME2',
      stored: 12,
      signed: false,
      pixels: blockPixels(STORED_12),
      modality: 'empty',
      rescale: ['-100', '2'],
      window: ['4000', '8400'],
    });
    cases.push({ klass: 'an empty Modality LUT item, rescale and file window (pydicom)', file: path.basename(file), options: ['+Wi', '1'] });
  }

  // An empty VOI LUT item and no window: the values' full range, as without the item (DCMTK).
  {
    const file = at('lut-voi-empty-item.dcm');
    dcmtkFile(
      file,
      [
        '(0002,0002) UI [1.2.840.10008.5.1.4.1.1.1]',
        '(0002,0003) UI [2.25.4244000108]',
        '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.1]',
        '(0008,0018) UI [2.25.4244000108]',
        '(0008,0060) CS [CR]',
        '(0010,0010) PN [LUT^DCMTK]',
        '(0020,000d) UI [2.25.4244000108.1]',
        '(0020,000e) UI [2.25.4244000108.2]',
        '(0028,0002) US 1',
        '(0028,0004) CS [MONOCHROME2]',
        `(0028,0010) US ${SIDE}`,
        `(0028,0011) US ${SIDE}`,
        '(0028,0100) US 16',
        '(0028,0101) US 12',
        '(0028,0102) US 11',
        '(0028,0103) US 0',
        '(0028,3010) SQ (Sequence with explicit length #=1)',
        '(fffe,e000) na (Item with explicit length #=2)',
        '(0028,3002) US (no value available)',
        '(0028,3006) US (no value available)',
        '(fffe,e00d) na (ItemDelimitationItem)',
        '(fffe,e0dd) na (SequenceDelimitationItem)',
      ],
      blockPixels(STORED_12),
    );
    cases.push({ klass: 'an empty VOI LUT item, no window (DCMTK)', file: path.basename(file), options: ['--min-max-window'] });
  }

  // A constant image (an empty segmentation frame, a blank tile): DCMTK's full range draws it black,
  // with window width 0 (own writer) and with no window at all (pydicom).
  {
    const file = at('constant-window-width-0.dcm');
    fs.writeFileSync(
      file,
      image({
        rows: SIDE,
        columns: SIDE,
        stored: 12,
        modality: 'CR',
        sopClass: CR_IMAGE,
        pixels: new Uint8Array(new Uint16Array(SIDE * SIDE).fill(1000).buffer),
        extra: [
          [0x00281050, 'DS', '1000'],
          [0x00281051, 'DS', '0'],
        ],
      }),
    );
    cases.push({ klass: 'a constant image, window width 0 (own writer)', file: path.basename(file), options: ['--min-max-window'] });
    const none = at('constant-no-window.dcm');
    pydicomFile(none, { uid: '2.25.4244000109', photometric: 'MONOCHROME2', stored: 12, signed: false, pixels: new Array(SIDE * SIDE).fill(1000) });
    cases.push({ klass: 'a constant image, no window (pydicom)', file: path.basename(none), options: ['--min-max-window'] });
  }

  for (const c of cases) {
    const file = at(c.file);
    c.drawn = drawnBy(file, c.options);
    if (c.window) c.windowDrawn = drawnBy(file, ['+Wi', '1']);
    if (c.values) {
      // DCMTK's output is the presentation: for MONOCHROME1 turned over, so not the values.
      if (!c.monochrome1) c.dcmtk = dcmtkValues(file);
      c.pydicom = pydicomValues(file);
    }
  }
  return cases;
}
