// Real-world decoding classes, one small file each, with the pixel values and
// names that DCMTK, GDCM (and a third decoder for 12-bit JPEG) read from it.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import zlib from 'node:zlib';
import dicomParser from 'dicom-parser';
import { CT_IMAGE, EXPLICIT_LE, SECONDARY_CAPTURE, part10, patient, uid } from '../test/fixtures/dicom.mjs';

const RT_DOSE = '1.2.840.10008.5.1.4.1.1.481.2';

function run(tool, args) {
  return execFileSync(tool, args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

/** Pixel Data of a native little-endian file as bytes. */
export function nativePixelBytes(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const ds = dicomParser.parseDicom(bytes);
  const px = ds.elements.x7fe00010;
  return bytes.subarray(px.dataOffset, px.dataOffset + px.length);
}

function typed(bytes, bits, signed) {
  const b = Buffer.from(bytes);
  const copy = new Uint8Array(b).buffer;
  if (bits === 8) return signed ? new Int8Array(copy) : new Uint8Array(copy);
  if (bits === 16) return signed ? new Int16Array(copy, 0, copy.byteLength >> 1) : new Uint16Array(copy, 0, copy.byteLength >> 1);
  return signed ? new Int32Array(copy, 0, copy.byteLength >> 2) : new Uint32Array(copy, 0, copy.byteLength >> 2);
}

/** Samples of a binary PPM/PGM as written by dcm2pnm. */
function readPnm(file) {
  const b = fs.readFileSync(file);
  let pos = 0;
  const fields = [];
  while (fields.length < 4) {
    while (b[pos] === 0x20 || b[pos] === 0x0a || b[pos] === 0x0d || b[pos] === 0x09) pos++;
    if (b[pos] === 0x23) {
      while (b[pos] !== 0x0a) pos++;
      continue;
    }
    let s = '';
    while (b[pos] > 0x20) s += String.fromCharCode(b[pos++]);
    fields.push(s);
  }
  pos++;
  const max = Number(fields[3]);
  const data = b.subarray(pos);
  if (max < 256) return Array.from(data);
  const out = [];
  for (let i = 0; i + 1 < data.length; i += 2) out.push((data[i] << 8) | data[i + 1]);
  return out;
}

function dcmtkTo(dir, name, tool, args, input) {
  const inFile = path.join(dir, `${name}.in.dcm`);
  const outFile = path.join(dir, name);
  fs.writeFileSync(inFile, input);
  run(tool, [...args, inFile, outFile]);
  fs.rmSync(inFile);
  return outFile;
}

function gdcmRaw(dir, file) {
  const out = path.join(dir, `${path.basename(file)}.gdcm-raw`);
  run('gdcmconv', ['--raw', file, out]);
  return out;
}

function gdcmJ2k(dir, name, input) {
  const inFile = path.join(dir, `${name}.in.dcm`);
  const outFile = path.join(dir, name);
  fs.writeFileSync(inFile, input);
  run('gdcmconv', ['--j2k', inFile, outFile]);
  fs.rmSync(inFile);
  return outFile;
}

function modify(file, ...sets) {
  run('dcmodify', ['-nb', ...sets.flatMap((s) => ['-m', s]), file]);
}

/**
 * The patient name in UTF-8 as dcmdump +U8 prints it; where DCMTK's iconv build
 * refuses the character set (the ISO 2022 code extensions), as pydicom reads it.
 */
function referenceName(file) {
  try {
    const printed = run('dcmdump', ['+U8', '+P', '0010,0010', file]).toString('utf8');
    const m = /\[(.*)\]/.exec(printed);
    return { name: m ? m[1] : '', by: 'dcmdump +U8' };
  } catch {
    const script = 'import sys,pydicom;print(str(pydicom.dcmread(sys.argv[1]).PatientName),end="")';
    return { name: run('/usr/bin/python3', ['-c', script, file]).toString('utf8'), by: 'pydicom' };
  }
}

/**
 * pydicom's writer for a deflated 512² 8-bit MONOCHROME2 image; the comment's
 * length is chosen so that the deflate stream is odd and pydicom pads it.
 */
const PYDICOM_DEFLATED = `
import sys, zlib, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.uid import DeflatedExplicitVRLittleEndian
n = 512
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
meta.MediaStorageSOPInstanceUID = '2.25.4242990001'
meta.TransferSyntaxUID = DeflatedExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = '2.25.4242990002'
ds.SeriesInstanceUID = '2.25.4242990003'
ds.PatientName = 'DEFLATED^PYDICOM'
ds.PatientID = '4242'
ds.Modality = 'OT'
ds.Rows = n
ds.Columns = n
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = bytes((r * 3 + c * 5 + (r // 32 + c // 32) % 2 * 90) % 256 for r in range(n) for c in range(n))
ds.is_little_endian = True
ds.is_implicit_VR = False
for k in range(64):
    ds.ImageComments = 'x' * (2 * k)
    body = DicomBytesIO()
    body.is_little_endian = True
    body.is_implicit_VR = False
    write_dataset(body, ds)
    z = zlib.compressobj(wbits=-zlib.MAX_WBITS)
    if len(z.compress(body.getvalue()) + z.flush()) % 2:
        break
else:
    sys.exit('no odd deflate length')
ds.save_as(sys.argv[1], write_like_original=False)
`;

/** A Big Endian RT dose of 7 × 9 pixels and argv[2] frames, as pydicom writes 32-bit samples into OW. */
const PYDICOM_BIG_ENDIAN_DOSE = `
import sys, struct, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian
frames = int(sys.argv[2])
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '${RT_DOSE}'
meta.MediaStorageSOPInstanceUID = '2.25.42429901%d' % frames
meta.TransferSyntaxUID = ExplicitVRBigEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = '2.25.4242990102'
ds.SeriesInstanceUID = '2.25.4242990103'
ds.PatientName = 'DOSE^BIGENDIAN'
ds.PatientID = '4243'
ds.Modality = 'RTDOSE'
ds.Rows = 7
ds.Columns = 9
ds.NumberOfFrames = frames
ds.FrameIncrementPointer = 0x3004000C
ds.GridFrameOffsetVector = [str(2 * k) for k in range(frames)]
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = 32
ds.BitsStored = 32
ds.HighBit = 31
ds.PixelRepresentation = 0
ds.DoseUnits = 'GY'
ds.DoseType = 'PHYSICAL'
ds.DoseSummationType = 'PLAN'
ds.DoseGridScaling = '1e-6'
values = [(i * 2654435761 + 12345) % 4294967296 for i in range(7 * 9 * frames)]
ds.PixelData = struct.pack('>%dI' % len(values), *values)
ds['PixelData'].VR = 'OW'
ds.is_little_endian = False
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
`;

/** 32-bit samples of an OW Pixel Data as DCMTK reads them: the 16-bit words dcmdump prints, low word first. */
function dcmdumpSamples32(file) {
  const printed = run('dcmdump', ['+L', '+P', '7fe0,0010', file]).toString('latin1');
  const words = /OW ([0-9a-f\\]+)/.exec(printed)[1].split('\\').map((w) => parseInt(w, 16));
  return Array.from({ length: words.length / 2 }, (_, k) => (words[2 * k] + words[2 * k + 1] * 65536) >>> 0);
}

/** A native little-endian image of any layout. */
export function image({
  rows,
  columns,
  samples = 1,
  bits = 16,
  stored = bits,
  signed = false,
  photometric = samples === 3 ? 'RGB' : 'MONOCHROME2',
  planar = 0,
  frames,
  modality = 'OT',
  sopClass = SECONDARY_CAPTURE,
  pixels,
  extra = [],
  charset,
  name = 'CONFORMANCE^TEST',
  transferSyntax = EXPLICIT_LE,
  pixelVR = bits > 8 ? 'OW' : 'OB',
}) {
  const elements = [
    ...(charset !== undefined ? [[0x00080005, 'CS', charset]] : []),
    [0x00080020, 'DA', '20240105'],
    [0x00080060, 'CS', modality],
    ...patient({ name }),
    [0x0020000d, 'UI', uid()],
    [0x0020000e, 'UI', uid()],
    [0x00280002, 'US', samples],
    [0x00280004, 'CS', photometric],
    ...(samples > 1 ? [[0x00280006, 'US', planar]] : []),
    ...(frames ? [[0x00280008, 'IS', String(frames)]] : []),
    [0x00280010, 'US', rows],
    [0x00280011, 'US', columns],
    [0x00280100, 'US', bits],
    [0x00280101, 'US', stored],
    [0x00280102, 'US', stored - 1],
    [0x00280103, 'US', signed ? 1 : 0],
    ...extra,
    [0x7fe00010, pixelVR, pixels],
  ];
  return part10({ sopClass, sopInstance: uid(), transferSyntax, elements });
}

function bytesOf(a) {
  return new Uint8Array(a.buffer, a.byteOffset, a.byteLength);
}

/** A smooth 16-bit CT-like picture: air, soft tissue, bone above 2048 HU. */
function ctValues(rows, columns, frames = 1) {
  const px = new Int16Array(rows * columns * frames);
  for (let f = 0; f < frames; f++) {
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < columns; c++) {
        const x = c - columns / 2;
        const y = r - rows / 2;
        const d = Math.sqrt(x * x + y * y);
        let v = d > columns * 0.45 ? -1000 : 40 + ((r * 5 + c * 3 + f * 11) % 60);
        if (d < columns * 0.12) v = 2500 + r * 8;
        px[f * rows * columns + r * columns + c] = v;
      }
    }
  }
  return px;
}

function rgbValues(rows, columns, max = 255) {
  const px = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      const bar = Math.floor((c * 8) / columns);
      const grey = Math.round((r / (rows - 1)) * max);
      const on = (bit) => ((bar >> bit) & 1 ? max : Math.round(max / 4));
      px.push(r < rows / 2 ? on(2) : grey, r < rows / 2 ? on(1) : grey, r < rows / 2 ? on(0) : grey);
    }
  }
  return px;
}

/** One item of a sequence in Implicit VR Little Endian, the encoding a UN element holds. */
function implicitItem(elements) {
  const body = Buffer.concat(
    elements.map(([tag, value]) => {
      const h = Buffer.alloc(8);
      h.writeUInt16LE(tag >>> 16, 0);
      h.writeUInt16LE(tag & 0xffff, 2);
      h.writeUInt32LE(value.length, 4);
      return Buffer.concat([h, value]);
    }),
  );
  const item = Buffer.from([0xfe, 0xff, 0x00, 0xe0, 0, 0, 0, 0]);
  item.writeUInt32LE(body.length, 4);
  return Buffer.concat([item, body]);
}

/** Replaces every occurrence of `from` (bytes) in the file by `to` (same length). */
function patchBytes(file, from, to) {
  const b = fs.readFileSync(file);
  let at = b.indexOf(Buffer.from(from));
  let n = 0;
  while (at >= 0) {
    Buffer.from(to).copy(b, at);
    n++;
    at = b.indexOf(Buffer.from(from), at + 1);
  }
  if (!n) throw new Error(`${path.basename(file)}: pattern not found`);
  fs.writeFileSync(file, b);
}

/** The JPEG stream of a single-fragment file, as gdcmraw extracts it. */
function jpegStream(dir, file) {
  const out = path.join(dir, `${path.basename(file)}.jpg`);
  run('gdcmraw', ['-i', file, '-o', out]);
  return out;
}

/**
 * Builds every class under `dir`. Each case: file name, what the page must do
 * (`frames` of reference values, lossless or with a tolerance, or `refused`),
 * and for the name classes the value dcmdump prints in UTF-8.
 */
export function buildConformanceFixtures(dir) {
  const cases = [];
  const add = (c) => cases.push(c);
  const R = 32;
  const C = 32;

  // 1. Signed data in a J2K codestream that calls itself unsigned.
  {
    const px = ctValues(R, C);
    const unsignedBits = new Uint16Array(px.buffer);
    const file = gdcmJ2k(dir, 'j2k-signed.dcm', image({ rows: R, columns: C, pixels: bytesOf(unsignedBits), modality: 'CT', sopClass: CT_IMAGE }));
    modify(file, '(0028,0103)=1');
    const gdcm = typed(nativePixelBytes(gdcmRaw(dir, file)), 16, true);
    add({ klass: 'signed J2K, Pixel Representation 1', file: 'j2k-signed.dcm', frames: [Array.from(gdcm)], exact: true, expectSame: Array.from(px) });
    // And the other way round: a signed codestream in an unsigned data set.
    const f2 = gdcmJ2k(dir, 'j2k-unsigned.dcm', image({ rows: R, columns: C, pixels: bytesOf(px), signed: true, modality: 'CT', sopClass: CT_IMAGE }));
    modify(f2, '(0028,0103)=0');
    add({ klass: 'signed J2K codestream, Pixel Representation 0', file: 'j2k-unsigned.dcm', frames: [Array.from(unsignedBits)], exact: true });
  }

  // 2. RGB JPEG baseline with no colour transform.
  {
    const src = image({ rows: R, columns: C, samples: 3, bits: 8, pixels: Uint8Array.from(rgbValues(R, C)) });
    const base = dcmtkTo(dir, 'rgb-jpeg.dcm', 'dcmcjpeg', ['+eb', '+cr'], src);
    const ref = (f) => Array.from(nativePixelBytes(dcmtkTo(dir, `${path.basename(f)}.ref`, 'dcmdjpeg', [], fs.readFileSync(f))));
    // As DCMTK writes it: Adobe APP14 transform 0 and component ids R, G, B.
    add({ klass: 'RGB JPEG baseline, APP14 transform 0 and RGB ids', file: 'rgb-jpeg.dcm', frames: [ref(base)], tolerance: 3, color: true });
    // Only the Adobe marker says RGB: component ids 1, 2, 3.
    const ids = path.join(dir, 'rgb-jpeg-app14.dcm');
    fs.copyFileSync(base, ids);
    patchBytes(ids, [0x52, 0x11, 0x00, 0x47, 0x11, 0x00, 0x42, 0x11, 0x00], [0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00]);
    patchBytes(ids, [0x03, 0x52, 0x00, 0x47, 0x00, 0x42, 0x00], [0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00]);
    add({ klass: 'RGB JPEG baseline, APP14 transform 0 only', file: 'rgb-jpeg-app14.dcm', frames: [ref(ids)], tolerance: 3, color: true });
    // Only the component ids say RGB: the Adobe marker becomes an APP15 nobody reads.
    const noAdobe = path.join(dir, 'rgb-jpeg-ids.dcm');
    fs.copyFileSync(base, noAdobe);
    patchBytes(noAdobe, [0xff, 0xee, 0x00, 0x0e, 0x41, 0x64, 0x6f, 0x62, 0x65], [0xff, 0xef, 0x00, 0x0e, 0x41, 0x64, 0x6f, 0x62, 0x65]);
    add({ klass: 'RGB JPEG baseline, RGB component ids only', file: 'rgb-jpeg-ids.dcm', frames: [ref(noAdobe)], tolerance: 3, color: true });
  }

  // 2b. Baseline colour where the codestream's own markers and the data set
  // disagree: the data set's Photometric Interpretation decides whether one
  // YCbCr → RGB transform is applied, as DCMTK and GDCM decide it.
  {
    // Pure colours, DCMTK's red and the grey that a second transform turns magenta.
    const swatch = [[254, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255], [128, 128, 128], [244, 244, 244], [200, 30, 90], [10, 200, 100], [60, 60, 200]];
    const picture = (rows, columns) => image({ rows, columns, samples: 3, bits: 8, pixels: Uint8Array.from(Array.from({ length: rows * columns }, (_, i) => swatch[i % swatch.length]).flat()) });
    const shown = (file) => {
      const ppm = `${file}.ppm`;
      run('dcmj2pnm', ['--write-raw-pnm', file, ppm]);
      return readPnm(ppm);
    };
    const variants = [
      ['+s4', '4:4:4', 3, 3],
      ['+n2', '4:2:2 sampling', 3, 3],
      ['+n1', '4:1:1 sampling', 3, 3],
      ['+n1', '4:1:1 sampling', 7, 9],
      ['+s2', 'YBR_FULL_422', 5, 5],
    ];
    for (const [option, label, rows, columns] of variants) {
      const name = `ybr-jpeg${option}-${rows}x${columns}.dcm`;
      const file = dcmtkTo(dir, name, 'dcmcjpeg', ['+eb', '+cy', option], picture(rows, columns));
      add({ klass: `JFIF YCbCr JPEG baseline, ${label}, ${rows}×${columns}`, file: name, frames: [shown(file)], tolerance: 3, color: true });
    }
    // YBR_FULL whose codestream says RGB (Adobe transform 0 in place of JFIF).
    const adobe = path.join(dir, 'ybr-jpeg-adobe0.dcm');
    fs.copyFileSync(path.join(dir, 'ybr-jpeg+s4-3x3.dcm'), adobe);
    patchBytes(
      adobe,
      [0xff, 0xe0, 0x00, 0x10, ...Buffer.from('JFIF\0'), 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00],
      [0xff, 0xee, 0x00, 0x10, ...Buffer.from('Adobe'), 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00],
    );
    add({ klass: 'YBR_FULL JPEG baseline, Adobe transform 0', file: 'ybr-jpeg-adobe0.dcm', frames: [shown(adobe)], tolerance: 3, color: true });
    // RGB with component ids 0, 1, 2 and no JFIF or Adobe marker: libjpeg would guess YCbCr.
    const ids = dcmtkTo(dir, 'rgb-jpeg-ids012.dcm', 'dcmcjpeg', ['+eb', '+cr'], picture(3, 3));
    patchBytes(ids, [0x52, 0x11, 0x00, 0x47, 0x11, 0x00, 0x42, 0x11, 0x00], [0x00, 0x11, 0x00, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00]);
    patchBytes(ids, [0x03, 0x52, 0x00, 0x47, 0x00, 0x42, 0x00], [0x03, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00]);
    patchBytes(ids, [0xff, 0xee, 0x00, 0x0e, ...Buffer.from('Adobe')], [0xff, 0xef, 0x00, 0x0e, ...Buffer.from('Adobe')]);
    add({ klass: 'RGB JPEG baseline, component ids 0 1 2, no JFIF or Adobe marker', file: 'rgb-jpeg-ids012.dcm', frames: [shown(ids)], tolerance: 3, color: true });
  }

  // 3. 12-bit JPEG extended.
  {
    const px = new Uint16Array(R * C * 4);
    const big = 64;
    const vals = new Uint16Array(big * big);
    for (let r = 0; r < big; r++) for (let c = 0; c < big; c++) vals[r * big + c] = Math.round(2048 + 1800 * Math.sin(r / 7) * Math.cos(c / 9)) & 0xfff;
    void px;
    const file = dcmtkTo(
      dir,
      'jpeg12.dcm',
      'dcmcjpeg',
      ['+ee'],
      image({ rows: big, columns: big, stored: 12, pixels: bytesOf(vals), modality: 'MR' }),
    );
    const dcmtkVals = Array.from(typed(nativePixelBytes(dcmtkTo(dir, 'jpeg12.ref', 'dcmdjpeg', [], fs.readFileSync(file))), 16, false));
    const gdcmVals = Array.from(typed(nativePixelBytes(gdcmRaw(dir, file)), 16, false));
    const pgm = path.join(dir, 'jpeg12.pgm');
    run('jpeg', [jpegStream(dir, file), pgm]);
    const third = readPnm(pgm);
    add({ klass: '12-bit JPEG extended', file: 'jpeg12.dcm', frames: [dcmtkVals], tolerance: 3, others: { gdcm: gdcmVals, libjpeg: third } });
  }

  // 4. RLE with 16-bit RGB and with 32-bit samples.
  {
    const rgb16 = Uint16Array.from(rgbValues(R, C, 65535));
    const f = dcmtkTo(dir, 'rle-rgb16.dcm', 'dcmcrle', [], image({ rows: R, columns: C, samples: 3, bits: 16, pixels: bytesOf(rgb16) }));
    // Colour wider than 8 bits is shown by its high byte, as dcm2pnm renders it.
    const shown = (file, shift) => {
      const raw = Array.from(typed(nativePixelBytes(dcmtkTo(dir, `${path.basename(file)}.ref`, 'dcmdrle', [], fs.readFileSync(file))), shift === 8 ? 16 : 32, false));
      const ppm = `${file}.ppm`;
      run('dcm2pnm', ['--write-raw-pnm', file, ppm]);
      const rendered = readPnm(ppm);
      if (raw.some((v, i) => Math.floor(v / 2 ** shift) !== rendered[i])) throw new Error(`${file}: dcmdrle and dcm2pnm disagree`);
      return rendered;
    };
    add({ klass: 'RLE 16-bit RGB', file: 'rle-rgb16.dcm', frames: [shown(f, 8)], exact: true, color: true });

    const frames = 2;
    const dose = new Uint32Array(R * C * frames);
    for (let i = 0; i < dose.length; i++) dose[i] = (i * 2654435761) % 3_000_000;
    const doseFile = (scaling, more = []) =>
      image({
        rows: R,
        columns: C,
        bits: 32,
        frames,
        modality: 'RTDOSE',
        sopClass: RT_DOSE,
        pixels: bytesOf(dose),
        extra: [
          [0x00280009, 'AT', Buffer.from([0x04, 0x30, 0x0c, 0x00])],
          [0x3004000c, 'DS', ['0', '2']],
          [0x3004000e, 'DS', scaling],
          ...more,
        ],
      });
    const rt = doseFile('0.0001');
    fs.writeFileSync(path.join(dir, 'rtdose-le.dcm'), rt);
    const rf = dcmtkTo(dir, 'rle-dose32.dcm', 'dcmcrle', [], rt);
    const refDose = typed(nativePixelBytes(dcmtkTo(dir, 'rle-dose32.ref', 'dcmdrle', [], fs.readFileSync(rf))), 32, false);
    const split = (a, n) => Array.from({ length: a.length / n }, (_, k) => Array.from(a.subarray(k * n, (k + 1) * n)));
    add({ klass: 'RLE 32-bit RT dose, 2 frames', file: 'rle-dose32.dcm', frames: split(refDose, R * C), exact: true, scale: 0.0001 });

    // RLE dose as a planning system writes it: the plan reference is a UN element
    // (its items Implicit VR, so read as explicit its first VR is not a VR) and
    // Pixel Data is labelled OW, its undefined length odd for DCMTK.
    const referenced = implicitItem([
      [0x00081150, Buffer.from('1.2.840.10008.5.1.4.1.1.481.5\0')],
      [0x00081155, Buffer.from('2.25.4242990201\0')],
    ]);
    const rtUn = doseFile('1e-6', [[0x300c0002, 'UN', referenced]]);
    const un = dcmtkTo(dir, 'rle-dose32-un.dcm', 'dcmcrle', [], rtUn);
    patchBytes(un, [0xe0, 0x7f, 0x10, 0x00, 0x4f, 0x42], [0xe0, 0x7f, 0x10, 0x00, 0x4f, 0x57]);
    const unDose = typed(nativePixelBytes(dcmtkTo(dir, 'rle-dose32-un.ref', 'dcmdrle', [], fs.readFileSync(un))), 32, false);
    add({ klass: 'RLE 32-bit RT dose, OW Pixel Data, a sequence in UN', file: 'rle-dose32-un.dcm', frames: split(unDose, R * C), exact: true, scale: 1e-6 });

    const rgb32 = Uint32Array.from(rgbValues(R, C, 4_000_000_000));
    const f32 = dcmtkTo(dir, 'rle-rgb32.dcm', 'dcmcrle', [], image({ rows: R, columns: C, samples: 3, bits: 32, pixels: bytesOf(rgb32) }));
    add({ klass: 'RLE 32-bit RGB', file: 'rle-rgb32.dcm', frames: [shown(f32, 24)], exact: true, color: true });

    // 7. Big Endian: the dose and a 16-bit multi-frame.
    const be = dcmtkTo(dir, 'rtdose-be.dcm', 'dcmconv', ['+tb'], rt);
    void be;
    add({ klass: 'Big Endian RT dose, 32-bit, 2 frames', file: 'rtdose-be.dcm', frames: split(refDose, R * C), exact: true, scale: 0.0001 });
    const ct = ctValues(R, C, 3);
    dcmtkTo(dir, 'be-multi.dcm', 'dcmconv', ['+tb'], image({ rows: R, columns: C, signed: true, frames: 3, modality: 'CT', pixels: bytesOf(ct) }));
    add({ klass: 'Big Endian 16-bit, 3 frames', file: 'be-multi.dcm', frames: split(ct, R * C), exact: true });
    // Big Endian dose written by pydicom: 32-bit samples in an OW element, against
    // the words dcmdump reads from it (low word first, as DCMTK combines them).
    for (const frameCount of [1, 15]) {
      const name = `rtdose-be-pydicom-${frameCount}.dcm`;
      run('/usr/bin/python3', ['-c', PYDICOM_BIG_ENDIAN_DOSE, path.join(dir, name), String(frameCount)]);
      const doses = dcmdumpSamples32(path.join(dir, name));
      add({ klass: `Big Endian RT dose by pydicom, 32-bit in OW, ${frameCount} frame(s)`, file: name, frames: split(Uint32Array.from(doses), 7 * 9), exact: true, scale: 1e-6 });
    }

    // 8. Deflated.
    const defl = dcmtkTo(dir, 'deflated.dcm', 'dcmconv', ['+td'], image({ rows: R, columns: C, signed: true, modality: 'CT', pixels: bytesOf(ct.subarray(0, R * C)) }));
    const inflated = Array.from(typed(nativePixelBytes(dcmtkTo(dir, 'deflated.ref', 'dcmconv', ['+te'], fs.readFileSync(defl))), 16, true));
    add({ klass: 'Deflated Explicit VR Little Endian', file: 'deflated.dcm', frames: [inflated], exact: true });
    // The stream followed by a gzip trailer (CRC-32 and size of the data set), as some writers leave it.
    {
      const b = fs.readFileSync(defl);
      const start = dicomParser.readPart10Header(new Uint8Array(b)).position;
      const dataSet = zlib.inflateRawSync(b.subarray(start));
      const trailer = Buffer.alloc(8);
      trailer.writeUInt32LE(zlib.crc32(dataSet), 0);
      trailer.writeUInt32LE(dataSet.length, 4);
      const file = path.join(dir, 'deflated-trailer.dcm');
      fs.writeFileSync(file, Buffer.concat([b, trailer]));
      const ref = Array.from(typed(nativePixelBytes(dcmtkTo(dir, 'deflated-trailer.ref', 'dcmconv', ['+te'], fs.readFileSync(file))), 16, true));
      add({ klass: 'Deflated Explicit VR Little Endian, gzip trailer after the stream', file: 'deflated-trailer.dcm', frames: [ref], exact: true });
    }
    // As pydicom writes it: a 512² 8-bit image, its deflate stream padded to even length.
    const pyd = path.join(dir, 'deflated-pydicom.dcm');
    run('/usr/bin/python3', ['-c', PYDICOM_DEFLATED, pyd]);
    const pydRef = Array.from(nativePixelBytes(dcmtkTo(dir, 'deflated-pydicom.ref', 'dcmconv', ['+te'], fs.readFileSync(pyd))));
    add({ klass: 'Deflated Explicit VR Little Endian by pydicom, padded stream', file: 'deflated-pydicom.dcm', frames: [pydRef], exact: true });
  }

  // 5. Uncompressed YBR_FULL_422, against DCMTK's conversion to RGB.
  {
    const rgb = rgbValues(R, C);
    const ybr = [];
    const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
    for (let i = 0; i < R * C; i += 2) {
      const p = [0, 1].map((k) => rgb.slice((i + k) * 3, (i + k) * 3 + 3));
      const y = p.map(([r, g, b]) => clamp(0.299 * r + 0.587 * g + 0.114 * b));
      const cb = clamp(p.reduce((s, [r, g, b]) => s - 0.1687 * r - 0.3313 * g + 0.5 * b, 0) / 2 + 128);
      const cr = clamp(p.reduce((s, [r, g, b]) => s + 0.5 * r - 0.4187 * g - 0.0813 * b, 0) / 2 + 128);
      ybr.push(y[0], y[1], cb, cr);
    }
    const file = path.join(dir, 'ybr422.dcm');
    fs.writeFileSync(file, image({ rows: R, columns: C, samples: 3, bits: 8, photometric: 'YBR_FULL_422', pixels: Uint8Array.from(ybr) }));
    const ppm = path.join(dir, 'ybr422.ppm');
    run('dcm2pnm', ['--write-raw-pnm', file, ppm]);
    add({ klass: 'uncompressed YBR_FULL_422', file: 'ybr422.dcm', frames: [readPnm(ppm)], tolerance: 1, color: true });
  }

  // 6. 1-bit packed pixels, against DCMTK's rendering (0 and 255 for 0 and 1).
  {
    const bits = new Uint8Array((R * C) / 8);
    for (let i = 0; i < R * C; i++) if (((i % C) >> 2) % 2 === (Math.floor(i / C) >> 3) % 2) bits[i >> 3] |= 1 << (i & 7);
    const file = path.join(dir, 'onebit.dcm');
    fs.writeFileSync(file, image({ rows: R, columns: C, bits: 1, pixels: bits }));
    const pgm = path.join(dir, 'onebit.pgm');
    run('dcm2pnm', ['--write-raw-pnm', '--no-windowing', file, pgm]);
    add({ klass: '1-bit packed pixels', file: 'onebit.dcm', frames: [readPnm(pgm).map((v) => (v ? 1 : 0))], exact: true, drawn: true });
  }

  // 6b. Big Endian samples narrower than a word: OB keeps the bytes, OW swaps
  // each word, across frame boundaries too (three 4×6 frames of 3 bytes each).
  {
    const pattern = (n) => {
      const b = new Uint8Array(Math.ceil(n / 8));
      for (let i = 0; i < n; i++) if ((i * 7) % 5 < 2) b[i >> 3] |= 1 << (i & 7);
      return b;
    };
    const frameOf = (file, k) => {
      const pgm = `${file}.${k}.pgm`;
      run('dcm2pnm', ['--write-raw-pnm', '--no-windowing', '--frame', String(k + 1), file, pgm]);
      return readPnm(pgm);
    };
    const layouts = [
      ['1-bit in OB', { rows: 6, columns: 12, bits: 1, pixelVR: 'OB' }, 1],
      ['1-bit in OW', { rows: 6, columns: 12, bits: 1, pixelVR: 'OW' }, 1],
      ['1-bit in OW, 3 frames', { rows: 4, columns: 6, bits: 1, pixelVR: 'OW', frames: 3 }, 3],
    ];
    for (const [label, layout, frames] of layouts) {
      const name = `be-${label.replace(/[^A-Za-z0-9]+/g, '-')}.dcm`;
      const file = dcmtkTo(dir, name, 'dcmconv', ['+tb'], image({ ...layout, pixels: pattern(layout.rows * layout.columns * frames) }));
      const ref = Array.from({ length: frames }, (_, k) => frameOf(file, k).map((v) => (v ? 1 : 0)));
      add({ klass: `Big Endian ${label}`, file: name, frames: ref, exact: true });
    }
    const eight = dcmtkTo(dir, 'be-8bit-ow.dcm', 'dcmconv', ['+tb'], image({ rows: 3, columns: 5, bits: 8, pixelVR: 'OW', pixels: Uint8Array.from({ length: 15 }, (_, i) => i * 17) }));
    const eightRef = Array.from(nativePixelBytes(dcmtkTo(dir, 'be-8bit-ow.ref', 'dcmconv', ['+te'], fs.readFileSync(eight)))).slice(0, 15);
    add({ klass: 'Big Endian 8-bit in OW, odd length', file: 'be-8bit-ow.dcm', frames: [eightRef], exact: true });
  }

  // 9. A J2K codestream that decodes to nothing.
  {
    const src = fs.readFileSync(path.join(dir, 'j2k-signed.dcm'));
    const at = src.indexOf(Buffer.from([0xff, 0x4f, 0xff, 0x51]));
    const broken = Buffer.from(src);
    // Keep SOC and SIZ, wipe every marker after them.
    broken.fill(0, at + 4 + 2 + src.readUInt16BE(at + 4), broken.length - 8);
    fs.writeFileSync(path.join(dir, 'j2k-broken.dcm'), broken);
    add({ klass: 'broken J2K codestream', file: 'j2k-broken.dcm', refused: true });
  }

  // 10. Pixel data longer than Rows × Columns: padding must not enter min/max.
  {
    const px = ctValues(R, C);
    const padded = new Int16Array(R * C + 64).fill(32767);
    padded.set(px);
    const file = path.join(dir, 'padded.dcm');
    fs.writeFileSync(file, image({ rows: R, columns: C, signed: true, modality: 'CT', pixels: bytesOf(padded) }));
    const gdcm = Array.from(typed(nativePixelBytes(gdcmRaw(dir, file)), 16, true)).slice(0, R * C);
    add({ klass: 'pixel data longer than Rows × Columns', file: 'padded.dcm', frames: [gdcm], exact: true, minMax: [Math.min(...px), Math.max(...px)] });
  }

  // 11. Character sets: the name as dcmdump prints it in UTF-8.
  const names = [
    ['ISO 2022 IR 87', '\\ISO 2022 IR 87', 'Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B'],
    ['ISO 2022 IR 159', '\\ISO 2022 IR 159', '\x1b$(D0s\x1b(B^\x1b$(D0t\x1b(B'],
    ['ISO 2022 IR 87 and IR 159', '\\ISO 2022 IR 87\\ISO 2022 IR 159', 'Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$(D0s\x1b(B'],
    ['ISO 2022 IR 149', '\\ISO 2022 IR 149', 'Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf'],
    ['ISO 2022 IR 13 and IR 87', 'ISO 2022 IR 13\\ISO 2022 IR 87', '\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J'],
    ['ideographic group only', '\\ISO 2022 IR 87', '=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B'],
    ['ISO_IR 13', 'ISO_IR 13', '\xd4\xcf\xc0\xde^\xc0\xdb\xb3'],
    ['ISO_IR 100', 'ISO_IR 100', 'Buc^J\xe9r\xf4me'],
    ['ISO_IR 126', 'ISO_IR 126', '\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2'],
    ['ISO_IR 144', 'ISO_IR 144', '\xbb\xee\xda\xe0\xdc\xd0\xdd\xd0^\xb0\xdd\xdd\xd0'],
    ['ISO_IR 127', 'ISO_IR 127', '\xe2\xc8\xc7\xe4\xe7^\xe4\xc7\xd2\xc7\xd1'],
    ['ISO_IR 138', 'ISO_IR 138', '\xf9\xf8\xe5\xef^\xe3\xe1\xe5\xf8\xe4'],
    ['ISO_IR 192', 'ISO_IR 192', Buffer.from('Wang^XiaoDong=王^小東=', 'utf8').toString('latin1')],
    ['GB18030', 'GB18030', Buffer.concat([Buffer.from('Wang^XiaoDong='), Buffer.from([0xcd, 0xf5, 0x5e, 0xd0, 0xa1, 0xb6, 0xab]), Buffer.from('=')]).toString('latin1')],
    ['ISO_IR 166', 'ISO_IR 166', '\xca\xc1\xaa\xd2\xc2^\xc3\xd1\xa1\xc9\xd2'],
  ];
  for (const [label, charset, raw] of names) {
    const file = path.join(dir, `name-${label.replace(/[^A-Za-z0-9]+/g, '_')}.dcm`);
    const rawBytes = Buffer.from(raw, 'latin1');
    fs.writeFileSync(file, image({ rows: 8, columns: 8, bits: 8, pixels: new Uint8Array(64), charset, name: rawBytes }));
    add({ klass: `names: ${label}`, file: path.basename(file), ...referenceName(file) });
  }
  // Thai bytes in a file that declares nothing: the page's own repair.
  {
    const file = path.join(dir, 'name-thai-repair.dcm');
    fs.writeFileSync(file, image({ rows: 8, columns: 8, bits: 8, pixels: new Uint8Array(64), name: Buffer.from([0xca, 0xc1, 0xaa, 0xd2, 0xc2]) }));
    add({ klass: 'names: Thai without a character set', file: 'name-thai-repair.dcm', name: 'สมชาย' });
  }
  return cases;
}
