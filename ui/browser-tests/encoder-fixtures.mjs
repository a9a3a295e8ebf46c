// Files from other encoders, each class as DCMTK, GDCM, pydicom's writer and
// public files of the pydicom test set write it: JPEG Lossless with a point
// transform, each predictor, 8 to 16 bits and restart intervals, JPEG-LS colour without interleave, code strings padded with NUL,
// 1-bit frames that start inside a byte, 64-bit float pixels. Every case
// carries the values the references read and the picture DCMTK draws of one
// frame (or, where DCMTK draws no float image, the DICOM linear window of the
// values), for the page's values and its drawn viewport to be held against.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import zlib from 'node:zlib';
import dicomParser from 'dicom-parser';
import { fileURLToPath } from 'node:url';
import { CT_IMAGE, encapsulated, part10, patient, SECONDARY_CAPTURE, uid } from '../test/fixtures/dicom.mjs';
import { image, nativePixelBytes } from './conformance-fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
/** Public files of the pydicom test set (MIT), see the README beside them. */
const PUBLIC = path.join(here, '..', 'test', 'fixtures', 'public');
const PYTHON = '/usr/bin/python3';

function run(tool, args) {
  try {
    return execFileSync(tool, args, { stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 256 * 1024 * 1024 });
  } catch (e) {
    throw new Error(`${tool} ${args.join(' ')}: ${String(e.stderr ?? e.message).trim()}`);
  }
}

/** Samples of a binary PGM or PPM. */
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
  const data = b.subarray(pos + 1);
  const max = Number(fields[3]);
  if (max < 256) return Array.from(data);
  return Array.from({ length: data.length >> 1 }, (_, i) => (data[2 * i] << 8) | data[2 * i + 1]);
}

/** DCMTK's rendering of frame k (from 0): 8-bit grey in the window [centre, width], or RGB. */
function dcmtkPicture(file, k = 0, window) {
  const out = `${file}.${k}.pnm`;
  const opts = window ? ['+Ww', String(window[0]), String(window[1])] : [];
  run('dcmj2pnm', ['--write-raw-pnm', '--frame', String(k + 1), ...opts, file, out]);
  return readPnm(out);
}

/** The DICOM linear VOI function (PS3.3 C.11.2.1.2.1) to 8 bits, for values DCMTK draws no picture of. */
function linearWindow(values, [c, w]) {
  return values.map((x) => {
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return Math.round(((x - (c - 0.5)) / (w - 1) + 0.5) * 255);
  });
}

function typed16(bytes, signed) {
  const copy = new Uint8Array(bytes).buffer;
  return Array.from(signed ? new Int16Array(copy, 0, copy.byteLength >> 1) : new Uint16Array(copy, 0, copy.byteLength >> 1));
}

function converted(dir, name, tool, args, input) {
  const inFile = path.join(dir, `${name}.in.dcm`);
  const outFile = path.join(dir, name);
  fs.writeFileSync(inFile, input);
  run(tool, [...args, inFile, outFile]);
  fs.rmSync(inFile);
  return outFile;
}

/** Pixel Data of a file as DCMTK's decompressor (`tool`) and as GDCM write it uncompressed; they must agree. */
function decodedByBoth(dir, file, tool, toolArgs = []) {
  const dcmtk = path.join(dir, `${path.basename(file)}.dcmtk`);
  run(tool, [...toolArgs, file, dcmtk]);
  const gdcm = path.join(dir, `${path.basename(file)}.gdcm`);
  run('gdcmconv', ['--raw', file, gdcm]);
  const a = nativePixelBytes(dcmtk);
  const b = nativePixelBytes(gdcm);
  if (Buffer.compare(Buffer.from(a), Buffer.from(b)) !== 0) throw new Error(`${path.basename(file)}: DCMTK and GDCM decode it differently`);
  return { bytes: a, decoded: dcmtk };
}

/** A picture with structure at every scale: steps, a ramp and a bright disc. */
function scene(rows, columns, low, high) {
  const out = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      const step = Math.floor((c * 4) / columns) / 3;
      const ramp = r / (rows - 1);
      const disc = (c - columns * 0.65) ** 2 + (r - rows * 0.4) ** 2 < (rows * 0.2) ** 2 ? 1 : 0;
      const t = disc ? 1 : r < rows / 2 ? step * 0.8 : ramp * 0.8;
      out.push(Math.round(low + (high - low) * t));
    }
  }
  return out;
}

function rgbScene(rows, columns) {
  const grey = scene(rows, columns, 0, 255);
  return grey.flatMap((v, i) => {
    const c = i % columns;
    const bar = Math.floor((c * 6) / columns);
    return [(v + bar * 40) % 256, (255 - v + bar * 17) % 256, (v * 3 + bar * 60) % 256];
  });
}

const bytesOf = (a) => new Uint8Array(a.buffer, a.byteOffset, a.byteLength);

/** `values` with noise of ±`amount` added (the same every run), kept to [low, high]. */
function noisy(values, amount, low, high) {
  let seed = 4242;
  return values.map((v) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return Math.min(high, Math.max(low, v + ((seed >>> 16) % (2 * amount + 1)) - amount));
  });
}

/**
 * Two flat halves with sparse spikes whose heights take every magnitude, each
 * half as often as the one below: differences of every category, in codes up
 * to 16 bits long, beside a first column that alternates 0 and 32768.
 */
function spikes(rows, columns) {
  let seed = 99;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 8;
  return Uint16Array.from({ length: rows * columns }, (_, i) => {
    const c = i % columns;
    if (c === 0) return ((i / columns) & 1) * 32768;
    if (next() & 7) return c < columns / 2 ? 10000 : 40000;
    const k = Math.min(15, Math.clz32(next() | 1) - 7);
    return (c < columns / 2 ? 10000 : 40000) + (1 << (k - 1)) + (next() % (1 << (k - 1)));
  });
}

/** A 16-bit grey image whose pixel data is this one JPEG codestream. */
function jpegImage({ rows, columns, stored = 16, transferSyntax, stream }) {
  const elements = [
    [0x00080060, 'CS', 'OT'],
    ...patient({ name: 'CONFORMANCE^TEST' }),
    [0x0020000d, 'UI', uid()],
    [0x0020000e, 'UI', uid()],
    [0x00280002, 'US', 1],
    [0x00280004, 'CS', 'MONOCHROME2'],
    [0x00280010, 'US', rows],
    [0x00280011, 'US', columns],
    [0x00280100, 'US', 16],
    [0x00280101, 'US', stored],
    [0x00280102, 'US', stored - 1],
    [0x00280103, 'US', 0],
  ];
  return part10({ sopClass: SECONDARY_CAPTURE, sopInstance: uid(), transferSyntax, elements, raw: encapsulated([stream]) });
}

/** A copy of a public test file in the fixtures, wrapped as a Part 10 file when it was written without a file meta group. */
function publicFile(dir, name) {
  const src = fs.readFileSync(path.join(PUBLIC, name));
  const out = path.join(dir, `public-${name}`);
  if (src.length >= 132 && src.toString('latin1', 128, 132) === 'DICM') {
    fs.writeFileSync(out, src);
    return out;
  }
  // A data set that starts with its transfer syntax (0002,0010), as pyjpegls wrote these.
  if (src.readUInt16LE(0) !== 0x0002 || src.readUInt16LE(2) !== 0x0010 || src.toString('latin1', 4, 6) !== 'UI') {
    throw new Error(`${name}: neither a Part 10 file nor a data set that starts with its transfer syntax`);
  }
  const len = src.readUInt16LE(6);
  const syntax = src.toString('latin1', 8, 8 + len).replace(/\0/g, '');
  const dataSet = src.subarray(8 + len);
  const sopClass = /1\.2\.840\.10008\.5\.1\.4\.1\.1\.[0-9.]+/.exec(dataSet.toString('latin1', 0, 64))?.[0] ?? '1.2.840.10008.5.1.4.1.1.7';
  // The meta group the tests' writer makes (its group length says where it ends), before the data set as it was.
  const made = part10({ sopClass, sopInstance: '', transferSyntax: syntax, elements: [] });
  const metaEnd = 132 + 12 + made.readUInt32LE(132 + 8);
  fs.writeFileSync(out, Buffer.concat([made.subarray(0, metaEnd), dataSet]));
  return out;
}

/** Bits k·n … k·n + n of packed 1-bit data, 0 or 1 each (PS3.5 8.1.1: least significant bit first, across bytes). */
function bitsOf(packed, start, count) {
  return Array.from({ length: count }, (_, i) => (packed[(start + i) >> 3] >> ((start + i) & 7)) & 1);
}

/** pydicom's writer: a 1-bit multi-frame image of argv[2]×argv[3] pixels and argv[4] frames. */
const PYDICOM_BITS = `
import sys, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
rows, columns, frames = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
n = rows * columns * frames
bits = [1 if (i * 7 + i // columns) % 5 < 2 else 0 for i in range(n)]
packed = bytearray((n + 7) // 8)
for i, b in enumerate(bits):
    packed[i >> 3] |= b << (i & 7)
if len(packed) % 2:
    packed.append(0)
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
meta.MediaStorageSOPInstanceUID = '2.25.4242990301'
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = '2.25.4242990302'
ds.SeriesInstanceUID = '2.25.4242990303'
ds.PatientName = 'BITS^PYDICOM'
ds.PatientID = '4244'
ds.Modality = 'OT'
ds.Rows = rows
ds.Columns = columns
ds.NumberOfFrames = frames
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = 1
ds.BitsStored = 1
ds.HighBit = 0
ds.PixelRepresentation = 0
ds.PixelData = bytes(packed)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
`;

/**
 * pydicom's writer: argv[2] frames of 6 × 5 floats (Float Pixel Data, or
 * Double Float Pixel Data when argv[3] is "64") with whole-number extremes 0
 * and 100 and fractions between; argv[4] a Photometric Interpretation written
 * as given, NUL padding and all.
 */
const PYDICOM_FLOATS = `
import sys, struct, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.dataelem import DataElement
from pydicom.uid import ExplicitVRLittleEndian
frames, bits = int(sys.argv[2]), int(sys.argv[3])
rows, columns = 6, 5
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.30'
meta.MediaStorageSOPInstanceUID = '2.25.42429904%d%d' % (bits, frames)
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = '2.25.4242990402'
ds.SeriesInstanceUID = '2.25.4242990403'
ds.PatientName = 'FLOAT^PYDICOM'
ds.PatientID = '4245'
ds.Modality = 'MR'
ds.Rows = rows
ds.Columns = columns
ds.NumberOfFrames = frames
ds.SamplesPerPixel = 1
ds.add(DataElement(0x00280004, 'CS', sys.argv[4].encode('latin1').decode('unicode_escape')))
ds.BitsAllocated = bits
values = []
for f in range(frames):
    for i in range(rows * columns):
        values.append(0.0 if i == 0 else 100.0 if i == rows * columns - 1 else round(((i * 37 + f * 11) % 97) + 0.25 + (i % 3) * 0.125 + 1e-9 * i, 12))
if bits == 64:
    ds.DoubleFloatPixelData = struct.pack('<%dd' % len(values), *values)
else:
    ds.FloatPixelData = struct.pack('<%df' % len(values), *values)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
`;

/** The float values DCMTK prints (dcmdump +L), and pydicom's reading of the same element; they must agree. */
function floatValues(file, bits) {
  const tag = bits === 64 ? '7fe0,0009' : '7fe0,0008';
  const printed = run('dcmdump', ['+L', '+P', tag, file]).toString('latin1');
  const dcmtk = /O[DF] ([^ ]+)/.exec(printed)[1].split('\\').map(Number);
  const key = bits === 64 ? 'DoubleFloatPixelData' : 'FloatPixelData';
  const script = `import sys,struct,json,pydicom;d=pydicom.dcmread(sys.argv[1]);b=d.${key};print(json.dumps(struct.unpack('<%d${bits === 64 ? 'd' : 'f'}'%(len(b)//${bits / 8}),b)))`;
  const py = JSON.parse(run(PYTHON, ['-c', script, file]).toString('utf8'));
  if (py.length !== dcmtk.length || py.some((v, i) => Math.abs(v - dcmtk[i]) > 1e-9 * Math.max(1, Math.abs(v)))) {
    throw new Error(`${path.basename(file)}: DCMTK and pydicom read different floats`);
  }
  return py;
}

/** The first segment of an RLE frame (PS3.5 G.3.1, PackBits). */
function rleSegment(frame) {
  const start = frame.readUInt32LE(4);
  const end = frame.readUInt32LE(0) > 1 ? frame.readUInt32LE(8) : frame.length;
  const out = [];
  for (let i = start; i < end; ) {
    const n = frame.readInt8(i++);
    if (n >= 0) {
      for (let k = 0; k <= n; k++) out.push(frame[i++]);
    } else if (n > -128) {
      const v = frame[i++];
      for (let k = 0; k < 1 - n; k++) out.push(v);
    }
  }
  return Uint8Array.from(out);
}

const split = (a, n) => Array.from({ length: a.length / n }, (_, k) => a.slice(k * n, (k + 1) * n));

/**
 * Builds every class under `dir`. A case is a conformance row (file, reference
 * `frames`, exact or within a tolerance, or `scale` for floats compared to
 * their precision) with `picture`: the frame drawn, its window (grey) and the
 * reference picture (8-bit grey, or RGB) of that frame.
 */
export function buildEncoderFixtures(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const cases = [];
  const add = (c) => cases.push({ ...c, file: path.relative(dir, path.resolve(dir, c.file)) });

  // JPEG Lossless with a point transform: DCMTK encodes, DCMTK and GDCM decode.
  {
    const rows = 48;
    const columns = 40;
    const ct = Uint16Array.from(scene(rows, columns, 24, 4000));
    const variants = [
      ['+el', '+pt', '2'],
      ['+e1', '+pt', '3'],
    ];
    for (const args of variants) {
      const name = `jpeg-lossless${args.join('')}.dcm`;
      const src = image({ rows, columns, pixels: bytesOf(ct), modality: 'CT', sopClass: CT_IMAGE, extra: [[0x00281052, 'DS', '-1024'], [0x00281053, 'DS', '1']] });
      const file = converted(dir, name, 'dcmcjpeg', args, src);
      const { bytes, decoded } = decodedByBoth(dir, file, 'dcmdjpeg');
      const stored = typed16(bytes, false);
      const window = [200, 2400];
      add({ klass: `JPEG Lossless ${args.join(' ')} (DCMTK), 16-bit CT`, file, frames: [stored.map((v) => v - 1024)], exact: true, picture: { frame: 0, window, reference: dcmtkPicture(decoded, 0, window) } });
    }
    // Signed samples and 8-bit colour.
    const signed = Int16Array.from(scene(rows, columns, -1000, 1400));
    const sFile = converted(dir, 'jpeg-lossless-signed.dcm', 'dcmcjpeg', ['+el', '+sv', '4', '+pt', '1'], image({ rows, columns, signed: true, pixels: bytesOf(signed), modality: 'CT', sopClass: CT_IMAGE }));
    const s = decodedByBoth(dir, sFile, 'dcmdjpeg');
    add({ klass: 'JPEG Lossless +el +sv 4 +pt 1 (DCMTK), signed 16-bit', file: sFile, frames: [typed16(s.bytes, true)], exact: true, picture: { frame: 0, window: [0, 2000], reference: dcmtkPicture(s.decoded, 0, [0, 2000]) } });
    const rgb = Uint8Array.from(rgbScene(rows, columns));
    const cFile = converted(dir, 'jpeg-lossless-rgb.dcm', 'dcmcjpeg', ['+el', '+pt', '2'], image({ rows, columns, samples: 3, bits: 8, pixels: rgb }));
    const c = decodedByBoth(dir, cFile, 'dcmdjpeg');
    add({ klass: 'JPEG Lossless +el +pt 2 (DCMTK), 8-bit RGB', file: cFile, frames: [Array.from(c.bytes)], exact: true, color: true, picture: { frame: 0, reference: dcmtkPicture(c.decoded) } });

    // Every predictor over signed samples either side of 0, whose sums of
    // neighbours wrap in the coder's unsigned 16 bits (an odd sum there is
    // where a mean taken as a fraction goes wrong); 8 and 12 bits; and 16-bit
    // noise whose differences take every magnitude category, 16 (±32768)
    // included, and Huffman codes longer than a byte. (DCMTK and GDCM code
    // 12-bit samples at 16 bits; the restart case below is coded at 12.)
    const grey = (name, args, pixels, spec, window) => {
      const file = converted(dir, name, 'dcmcjpeg', args, image({ rows, columns, ...spec, pixels: bytesOf(pixels) }));
      const d = decodedByBoth(dir, file, 'dcmdjpeg');
      const frame = spec.bits === 8 ? Array.from(d.bytes) : typed16(d.bytes, !!spec.signed);
      add({ klass: `JPEG Lossless ${args.join(' ')} (DCMTK), ${spec.signed ? 'signed ' : ''}${spec.stored ?? spec.bits ?? 16}-bit`, file, frames: [frame], exact: true, picture: { frame: 0, window, reference: dcmtkPicture(d.decoded, 0, window) } });
    };
    const nearZero = Int16Array.from(noisy(scene(rows, columns, -300, 300), 40, -32768, 32767));
    for (let sv = 1; sv <= 7; sv++) {
      grey(`jpeg-lossless-sv${sv}.dcm`, ['+el', '+sv', String(sv)], nearZero, { signed: true }, [0, 700]);
    }
    grey('jpeg-lossless-8bit.dcm', ['+e1'], Uint8Array.from(noisy(scene(rows, columns, 10, 240), 12, 0, 255)), { bits: 8 }, [128, 256]);
    grey('jpeg-lossless-wide.dcm', ['+e1'], spikes(256, 256), { rows: 256, columns: 256 }, [32768, 65536]);

    // Restart intervals (one a row, predictor 4, 12-bit precision), which
    // DCMTK does not write: the first row of each interval is predicted from
    // the left, its first sample by 2^11 (T.81 H.1.2.1).
    const restart = Uint16Array.from(noisy(scene(rows, columns, 100, 4000), 30, 0, 4095));
    const pgm = path.join(dir, 'jpeg-lossless-restart.pgm');
    const header = Buffer.from(`P5\n${columns} ${rows}\n4095\n`, 'latin1');
    fs.writeFileSync(pgm, Buffer.concat([header, Buffer.from(Uint8Array.from([...restart].flatMap((v) => [v >> 8, v & 255])))]));
    const stream = path.join(dir, 'jpeg-lossless-restart.jpg');
    run('jpeg', ['-p', '-c', '-q', '100', '-h', '-z', String(columns), pgm, stream]);
    const rFile = path.join(dir, 'jpeg-lossless-restart.dcm');
    fs.writeFileSync(rFile, jpegImage({ rows, columns, stored: 12, transferSyntax: '1.2.840.10008.1.2.4.57', stream: fs.readFileSync(stream) }));
    const r = decodedByBoth(dir, rFile, 'dcmdjpeg');
    if (typed16(r.bytes, false).some((v, i) => v !== restart[i])) throw new Error('jpeg-lossless-restart.dcm: DCMTK does not decode the samples written');
    add({ klass: 'JPEG Lossless predictor 4, 12-bit, a restart interval a row (libjpeg-tools jpeg)', file: rFile, frames: [Array.from(restart)], exact: true, picture: { frame: 0, window: [2048, 4096], reference: dcmtkPicture(r.decoded, 0, [2048, 4096]) } });
  }

  // JPEG-LS colour with interleave mode 0: CharLS through pyjpegls (public
  // files, lossless and near-lossless) and DCMTK, from both planar layouts.
  {
    const ilv0 = (file, label) => {
      const { bytes, decoded } = decodedByBoth(dir, file, 'dcmdjpls', ['+px']);
      add({ klass: `JPEG-LS colour, interleave mode 0, ${label}`, file, frames: [Array.from(bytes)], exact: true, color: true, picture: { frame: 0, reference: dcmtkPicture(decoded) } });
    };
    ilv0(publicFile(dir, 'JLSL_RGB_ILV0.dcm'), 'lossless by pyjpegls');
    ilv0(publicFile(dir, 'JLSN_RGB_ILV0.dcm'), 'near-lossless by pyjpegls');
    const rows = 30;
    const columns = 26;
    const rgb = rgbScene(rows, columns);
    const dcmtk = converted(dir, 'jpegls-ilv0-dcmtk.dcm', 'dcmcjpls', ['+el', '+in'], image({ rows, columns, samples: 3, bits: 8, pixels: Uint8Array.from(rgb) }));
    ilv0(dcmtk, 'lossless by DCMTK');
    // The stream's own interleave decides, whatever the data set says of its planes.
    const planar = path.join(dir, 'jpegls-ilv0-planar1.dcm');
    fs.copyFileSync(dcmtk, planar);
    run('dcmodify', ['-nb', '-m', '(0028,0006)=1', planar]);
    ilv0(planar, 'lossless by DCMTK, data set saying Planar Configuration 1');
  }

  // A Photometric Interpretation padded with NUL: the tests' own writer and pydicom's.
  {
    const rows = 20;
    const columns = 24;
    const m1 = Uint16Array.from(scene(rows, columns, 0, 3000));
    const f1 = path.join(dir, 'nul-monochrome1.dcm');
    fs.writeFileSync(f1, image({ rows, columns, photometric: 'MONOCHROME1\0', pixels: bytesOf(m1) }));
    add({ klass: 'Photometric Interpretation "MONOCHROME1" padded with NUL, 16-bit', file: f1, frames: [typed16(nativePixelBytes(f1), false)], exact: true, picture: { frame: 0, window: [1500, 3000], reference: dcmtkPicture(f1, 0, [1500, 3000]) } });
    const rgb = Uint8Array.from(rgbScene(rows, columns));
    const f2 = path.join(dir, 'nul-rgb.dcm');
    fs.writeFileSync(f2, image({ rows, columns, samples: 3, bits: 8, photometric: 'RGB\0', pixels: rgb }));
    add({ klass: 'Photometric Interpretation "RGB" padded with NUL', file: f2, frames: [Array.from(nativePixelBytes(f2))], exact: true, color: true, picture: { frame: 0, reference: dcmtkPicture(f2) } });
    const f3 = path.join(dir, 'nul-monochrome2-pydicom.dcm');
    run(PYTHON, ['-c', PYDICOM_FLOATS, f3, '1', '32', 'MONOCHROME2\\x00']);
    const v3 = floatValues(f3, 32);
    add({ klass: 'Photometric Interpretation "MONOCHROME2" padded with NUL by pydicom, 32-bit float', file: f3, frames: [v3], scale: 1, picture: { frame: 0, window: [50, 100], reference: linearWindow(v3, [50, 100]) } });
  }

  // 1-bit multi-frame images whose frames start inside a byte.
  {
    const bitCase = (file, label, rows, columns, frames, extract) => {
      const last = frames - 1;
      const ref = Array.from({ length: frames }, (_, k) => dcmtkPicture(file, k).map((v) => (v ? 1 : 0)));
      if (extract) {
        const own = Array.from({ length: frames }, (_, k) => bitsOf(extract, k * rows * columns, rows * columns));
        if (JSON.stringify(own) !== JSON.stringify(ref)) throw new Error(`${path.basename(file)}: DCMTK reads other bits`);
      }
      add({ klass: `1-bit, ${frames} frame(s) of ${rows}×${columns} (not on a byte), ${label}`, file, frames: ref, exact: true, picture: { frame: last, window: [1, 2], reference: dcmtkPicture(file, last, [1, 2]) } });
    };
    const liver = publicFile(dir, 'liver_nonbyte_aligned.dcm');
    bitCase(liver, 'public segmentation', 510, 510, 3, nativePixelBytes(liver));
    // The same segmentation in Deflated Image Frame Compression and in RLE,
    // which neither DCMTK nor GDCM reads at one bit: each frame's fragment
    // inflated by zlib, or unpacked from its one RLE segment, must give the
    // frames DCMTK read from the native file.
    const native = cases.at(-1);
    const sameAsNative = (name, label, unpack) => {
      const file = publicFile(dir, name);
      const bytes = fs.readFileSync(file);
      const ds = dicomParser.parseDicom(new Uint8Array(bytes));
      const frames = ds.elements.x7fe00010.fragments.map((f) => bitsOf(unpack(bytes.subarray(f.position, f.position + f.length)), 0, 510 * 510));
      if (JSON.stringify(frames) !== JSON.stringify(native.frames)) throw new Error(`${name}: its frames are not the native file's`);
      add({ ...native, klass: `1-bit, 3 frames of 510×510 (not on a byte), public segmentation, ${label}`, file });
    };
    sameAsNative('liver_nonbyte_aligned_deflate.dcm', 'Deflated Image Frame Compression', (b) => zlib.inflateRawSync(b));
    sameAsNative('liver_nonbyte_aligned_rle.dcm', 'RLE', rleSegment);
    const rows = 7;
    const columns = 9;
    const frames = 4;
    const packed = new Uint8Array(Math.ceil((rows * columns * frames) / 8) + 1);
    for (let i = 0; i < rows * columns * frames; i++) if ((i * 5 + Math.floor(i / columns)) % 3 === 0) packed[i >> 3] |= 1 << (i & 7);
    const own = path.join(dir, 'bits-explicit.dcm');
    fs.writeFileSync(own, image({ rows, columns, bits: 1, frames, pixels: packed.subarray(0, packed.length & ~1) }));
    bitCase(own, "the tests' writer", rows, columns, frames, packed);
    bitCase(converted(dir, 'bits-implicit.dcm', 'dcmconv', ['+ti'], fs.readFileSync(own)), 'Implicit VR by DCMTK', rows, columns, frames, packed);
    bitCase(converted(dir, 'bits-big-endian.dcm', 'dcmconv', ['+tb'], fs.readFileSync(own)), 'Big Endian OW by DCMTK', rows, columns, frames, packed);
    // Values of odd length padded to even, whose bits end inside the last byte but one.
    for (const [r, c, n] of [[21, 21, 2], [15, 15, 1]]) {
      const count = r * c * n;
      const odd = new Uint8Array(Math.ceil(count / 8) + 1);
      for (let i = 0; i < count; i++) if ((i * 3 + Math.floor(i / c)) % 4 === 0) odd[i >> 3] |= 1 << (i & 7);
      const file = path.join(dir, `bits-padded-${r}x${c}x${n}.dcm`);
      fs.writeFileSync(file, image({ rows: r, columns: c, bits: 1, ...(n > 1 ? { frames: n } : {}), pixels: odd.subarray(0, odd.length & ~1) }));
      bitCase(file, `the tests' writer, ${Math.ceil(count / 8)} bytes padded to even`, r, c, n, odd);
    }
    const py = path.join(dir, 'bits-pydicom.dcm');
    run(PYTHON, ['-c', PYDICOM_BITS, py, '5', '3', '6']);
    bitCase(py, "pydicom's writer", 5, 3, 6, nativePixelBytes(py));
  }

  // 64-bit (and 32-bit) float pixels, against DCMTK's and pydicom's reading of the values.
  {
    const pm = publicFile(dir, 'parametric_map_double_float.dcm');
    const values = floatValues(pm, 64);
    add({ klass: 'Double Float Pixel Data, public parametric map', file: pm, frames: [values], scale: 1, picture: { frame: 0, window: [1, 2], reference: linearWindow(values, [1, 2]) } });
    for (const bits of [64, 32]) {
      const file = path.join(dir, `float${bits}-pydicom.dcm`);
      run(PYTHON, ['-c', PYDICOM_FLOATS, file, '2', String(bits), 'MONOCHROME2']);
      const v = floatValues(file, bits);
      const perFrame = split(v, 30);
      add({ klass: `${bits === 64 ? 'Double ' : ''}Float Pixel Data by pydicom, 2 frames, fractions between whole extremes`, file, frames: perFrame, scale: 1, picture: { frame: 1, window: [50, 100], reference: linearWindow(perFrame[1], [50, 100]) } });
    }
  }
  return cases;
}
