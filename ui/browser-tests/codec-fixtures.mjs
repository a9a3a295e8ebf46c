// Encapsulated files as other encoders lay them out: frames split over many
// fragments with and without a Basic Offset Table (DCMTK's +fs, pydicom's
// encapsulate), a baseline codestream under the JPEG Lossless syntax, and
// hostile JPEG Lossless frames (a stream far shorter than its samples, a frame
// larger than the image cache). Each readable case carries the values DCMTK
// (dcmdjpeg, dcmdjpls) and GDCM read, which must agree.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import dicomParser from 'dicom-parser';
import { ctSlice, part10, patient, encapsulated, uid, SECONDARY_CAPTURE } from '../test/fixtures/dicom.mjs';
import { image, nativePixelBytes } from './conformance-fixtures.mjs';

const PYTHON = '/usr/bin/python3';

function run(tool, args, input) {
  try {
    return execFileSync(tool, args, { input, stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'], maxBuffer: 256 * 1024 * 1024 });
  } catch (e) {
    throw new Error(`${tool} ${args.join(' ')}: ${String(e.stderr ?? e.message).trim()}`);
  }
}

function transcode(dir, name, tool, args, input) {
  const src = path.join(dir, `${name}.src.dcm`);
  const out = path.join(dir, name);
  fs.writeFileSync(src, input);
  run(tool, [...args, src, out]);
  fs.rmSync(src);
  return out;
}

/**
 * Pixel Data as DCMTK's decompressor and, when `withGdcm`, as GDCM write it
 * uncompressed; they must agree. (gdcmconv writes no raw copy of lossy YBR,
 * nor of JPEG-LS frames over several fragments.)
 */
function referenceValues(dir, file, tool, { bits, signed }, withGdcm) {
  const dcmtk = `${file}.dcmtk`;
  run(tool, [file, dcmtk]);
  const a = Buffer.from(nativePixelBytes(dcmtk));
  if (withGdcm) {
    const gdcm = `${file}.gdcm`;
    run('gdcmconv', ['--raw', file, gdcm]);
    const b = Buffer.from(nativePixelBytes(gdcm));
    if (!a.equals(b)) throw new Error(`${path.basename(file)}: DCMTK and GDCM decode it differently`);
  }
  const copy = new Uint8Array(a).buffer;
  if (bits === 8) return Array.from(new Uint8Array(copy));
  return Array.from(signed ? new Int16Array(copy) : new Uint16Array(copy));
}

/** Values of `all` cut into `frames` equal frames. */
function perFrame(all, frames) {
  const n = all.length / frames;
  return Array.from({ length: frames }, (_, k) => all.slice(k * n, (k + 1) * n));
}

/** The fragments of a file's encapsulated Pixel Data (the Basic Offset Table not among them). */
function fragmentsOf(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const px = dicomParser.parseDicom(bytes).elements.x7fe00010;
  return px.fragments.map((f) => Buffer.from(bytes.subarray(f.position, f.position + f.length)));
}

/** A 8-frame YBR ultrasound clip, 8-bit RGB before compression: texture in every frame so each frame spans fragments of 1 KB. */
function ultrasound() {
  const rows = 96;
  const columns = 128;
  const frames = 8;
  const px = new Uint8Array(rows * columns * 3 * frames);
  let seed = 7;
  for (let f = 0; f < frames; f++) {
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < columns; c++) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        const cone = Math.abs(c - columns / 2) < r * 0.6;
        const speckle = cone ? 40 + ((seed >>> 16) % 120) + ((r + f * 5) % 30) : 0;
        const i = ((f * rows + r) * columns + c) * 3;
        px[i] = speckle;
        px[i + 1] = speckle;
        px[i + 2] = Math.min(255, speckle + (c > columns - 12 ? 90 : 0));
      }
    }
  }
  return { frames, bytes: image({ rows, columns, samples: 3, bits: 8, frames, modality: 'US', pixels: px }) };
}

/** A 2-frame 16-bit CT. */
function ct() {
  const rows = 128;
  const columns = 128;
  const frames = 2;
  const px = new Int16Array(rows * columns * frames);
  let seed = 11;
  for (let i = 0; i < px.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    const p = i % (rows * columns);
    const r = Math.floor(p / columns);
    const c = p % columns;
    const d = Math.hypot(r - rows / 2, c - columns / 2);
    px[i] = d > 56 ? -1000 : 20 + ((seed >>> 16) % 200) + (i >= rows * columns ? 300 : 0);
  }
  return { frames, bytes: ctSlice({ rows, columns, frames, pixels: px, position: null, orientation: null }) };
}

/** Replaces the transfer syntax UID in the file meta group (same length, so nothing else moves). */
function rewriteSyntax(file, from, to) {
  const b = fs.readFileSync(file);
  const at = b.indexOf(Buffer.from(from, 'latin1'), 132);
  if (at < 0 || from.length !== to.length) throw new Error(`${file}: no ${from} to rewrite`);
  b.write(to, at, 'latin1');
  fs.writeFileSync(file, b);
}

/** pydicom's writer: the frames of `file` again, each split into `parts` fragments, without a Basic Offset Table. */
function pydicomSplit(dir, name, file, parts) {
  const out = path.join(dir, name);
  run(PYTHON, ['-c', `
import sys, pydicom, pydicom.encaps as e
ds = pydicom.dcmread(sys.argv[1])
frames = [f for f in e.generate_pixel_data_frame(ds.PixelData, int(ds.NumberOfFrames))]
ds.PixelData = e.encapsulate(frames, fragments_per_frame=int(sys.argv[3]), has_bot=False)
ds.save_as(sys.argv[2], write_like_original=True)
`, file, out, String(parts)]);
  return out;
}

/** A 16-bit grey JPEG Lossless image whose Pixel Data is this one codestream. */
function losslessImage({ rows, columns, stream }) {
  const elements = [
    [0x00080060, 'CS', 'OT'],
    ...patient({ name: 'CODEC^TEST' }),
    [0x0020000d, 'UI', uid()],
    [0x0020000e, 'UI', uid()],
    [0x00280002, 'US', 1],
    [0x00280004, 'CS', 'MONOCHROME2'],
    [0x00280010, 'US', rows],
    [0x00280011, 'US', columns],
    [0x00280100, 'US', 16],
    [0x00280101, 'US', 16],
    [0x00280102, 'US', 15],
    [0x00280103, 'US', 0],
  ];
  return part10({ sopClass: SECONDARY_CAPTURE, sopInstance: uid(), transferSyntax: '1.2.840.10008.1.2.4.70', elements, raw: encapsulated([stream]) });
}

/** A real lossless codestream (DCMTK's) whose frame header is made to say rows × columns, the scan left as it was. */
function claimedSize(dir, rows, columns) {
  const small = transcode(dir, `claim-src-${rows}.dcm`, 'dcmcjpeg', ['+e1'], ctSlice({ rows: 16, columns: 16, signed: false, position: null, orientation: null }));
  const stream = Buffer.from(fragmentsOf(small)[0]);
  const sof = stream.indexOf(Buffer.from([0xff, 0xc3]));
  stream.writeUInt16BE(rows, sof + 5);
  stream.writeUInt16BE(columns, sof + 7);
  return losslessImage({ rows, columns, stream });
}

export const LOSSLESS = '1.2.840.10008.1.2.4.70';

/**
 * A JPEG-LS frame of 4096 × 4096 16-bit samples in a few kilobytes (one value,
 * coded in run mode): a decode no decoder finishes in a few milliseconds.
 */
export function buildSlowFrame(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const n = 4096;
  const flat = ctSlice({ rows: n, columns: n, pixels: new Int16Array(n * n).fill(100), position: null, orientation: null });
  return transcode(dir, 'jpeg-ls-4096-flat.dcm', 'dcmcjpls', ['+el'], flat);
}

export function buildCodecFixtures(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const cases = [];
  const us = ultrasound();
  const scan = ct();
  const colour = { bits: 8, signed: false };
  const grey = { bits: 16, signed: true };

  // Frames over fragments of 1 KB, with and without an offset table, by DCMTK and by pydicom.
  const split = [
    ['baseline', us, 'dcmcjpeg', ['+eb'], 'dcmdjpeg', colour, 3],
    ['lossless .57', scan, 'dcmcjpeg', ['+el'], 'dcmdjpeg', grey, 0],
    ['lossless .70', scan, 'dcmcjpeg', ['+e1'], 'dcmdjpeg', grey, 0],
    ['lossless .70 colour', us, 'dcmcjpeg', ['+e1'], 'dcmdjpeg', colour, 0],
    ['JPEG-LS', scan, 'dcmcjpls', ['+el'], 'dcmdjpls', grey, 0],
    ['JPEG-LS colour', us, 'dcmcjpls', ['+el'], 'dcmdjpls', colour, 0],
  ];
  for (const [label, src, tool, args, decoder, kind, tolerance] of split) {
    const base = `${label.replace(/[^a-z0-9]+/gi, '-')}-${src.frames}f`;
    const one = transcode(dir, `${base}.dcm`, tool, args, src.bytes);
    const values = perFrame(referenceValues(dir, one, decoder, kind, tolerance === 0), src.frames);
    const layouts = [
      [`${base}-fs1-bot.dcm`, 'DCMTK, 1 KB fragments, offset table', () => transcode(dir, `${base}-fs1-bot.dcm`, tool, [...args, '+fs', '1'], src.bytes)],
      [`${base}-fs1-nobot.dcm`, 'DCMTK, 1 KB fragments, empty offset table', () => transcode(dir, `${base}-fs1-nobot.dcm`, tool, [...args, '+fs', '1', '-ot'], src.bytes)],
      [`${base}-py3-nobot.dcm`, 'pydicom, 3 fragments a frame, no offset table', () => pydicomSplit(dir, `${base}-py3-nobot.dcm`, one, 3)],
    ];
    for (const [file, how, make] of layouts) {
      const made = make();
      const fragments = fragmentsOf(made).length;
      if (fragments <= src.frames) throw new Error(`${file}: ${fragments} fragments for ${src.frames} frames, nothing split`);
      const again = perFrame(referenceValues(dir, made, decoder, kind, false), src.frames);
      if (JSON.stringify(again) !== JSON.stringify(values)) throw new Error(`${file}: the references read it otherwise than the one-fragment file`);
      cases.push({ klass: `${label}, ${src.frames} frames, ${how}`, file, frames: values, exact: tolerance === 0, tolerance, color: kind.bits === 8 });
    }
  }

  // A baseline codestream under the JPEG Lossless syntax: DCMTK and GDCM decode it by its SOF0.
  {
    const file = transcode(dir, 'baseline-as-lossless.dcm', 'dcmcjpeg', ['+eb'], us.bytes);
    const values = perFrame(referenceValues(dir, file, 'dcmdjpeg', colour, false), us.frames);
    rewriteSyntax(file, '1.2.840.10008.1.2.4.50', LOSSLESS);
    const again = perFrame(referenceValues(dir, file, 'dcmdjpeg', colour, false), us.frames);
    if (JSON.stringify(again) !== JSON.stringify(values)) throw new Error('baseline under .70: the references read it otherwise');
    cases.push({ klass: 'baseline codestream under the JPEG Lossless syntax', file: 'baseline-as-lossless.dcm', frames: values, tolerance: 3, color: true });
  }

  // Hostile JPEG Lossless frames: refused with a reason, before anything the size of the claim is held.
  fs.writeFileSync(path.join(dir, 'lossless-claims-20000.dcm'), claimedSize(dir, 20000, 20000));
  cases.push({ klass: 'a 20000 × 20000 JPEG Lossless frame of a few hundred bytes', file: 'lossless-claims-20000.dcm', failsWith: /truncated/ });
  fs.writeFileSync(path.join(dir, 'lossless-claims-30000.dcm'), claimedSize(dir, 30000, 30000));
  cases.push({ klass: 'a 30000 × 30000 JPEG Lossless frame, past the image cache', file: 'lossless-claims-30000.dcm', failsWith: /larger than the image cache/ });
  return cases;
}
