// Every file of the public pydicom-data set (ui/test/fixtures/corpus,
// MIT) with the values a reference decoder reads from it: pydicom where its own
// handlers decode the syntax, else GDCM (gdcmconv --raw) or DCMTK (dcmdjpls,
// dcmdjpeg) decompress it and pydicom reads the result. Grey values go through
// the Modality LUT or rescale, palettes through their tables (16-bit entries by
// their high byte, as the page shows them; a Big Endian file's whole tables by
// GDCM, which reads them in the file's byte order where pydicom 2 does not), YBR as RGB.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const PYTHON = '/usr/bin/python3';
export const CORPUS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'test', 'fixtures', 'corpus');

const REFERENCE = `
import sys, os, json, subprocess, tempfile, warnings
import numpy as np, pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut, apply_color_lut, convert_color_space
warnings.filterwarnings('ignore')
src, out = sys.argv[1], sys.argv[2]
def decoded(path):
    ds = pydicom.dcmread(path, force=True)
    try:
        return ds, ds.pixel_array, 'pydicom'
    except Exception as e:
        first = '%s: %s' % (type(e).__name__, e)
    for tool, args in (('GDCM', ['gdcmconv', '--raw']), ('DCMTK dcmdjpls', ['dcmdjpls']), ('DCMTK dcmdjpeg', ['dcmdjpeg'])):
        t = os.path.join(out, os.path.basename(path) + '.raw.dcm')
        if subprocess.run(args + [path, t], capture_output=True).returncode == 0 and os.path.exists(t):
            try:
                d = pydicom.dcmread(t, force=True)
                return d, d.pixel_array, tool
            except Exception:
                pass
    raise RuntimeError(first)
refs = {}
for f in sorted(os.listdir(src)):
    if not f.endswith('.dcm'):
        continue
    p = os.path.join(src, f)
    try:
        ds, a, by = decoded(p)
    except Exception as e:
        refs[f] = {'reads': False, 'why': str(e)[:160]}
        continue
    frames = int(getattr(ds, 'NumberOfFrames', 1) or 1)
    pi = str(ds.PhotometricInterpretation)
    stored, allocated = int(getattr(ds, 'BitsStored', 0) or ds.BitsAllocated), int(ds.BitsAllocated)
    # Signed values of fewer bits than their words, sign-extended from Bits Stored as DCMTK and GDCM read them.
    if int(getattr(ds, 'PixelRepresentation', 0)) == 1 and 1 < stored < allocated and a.dtype.kind == 'i':
        shift = a.dtype.itemsize * 8 - stored
        a = (a << shift) >> shift
    if pi == 'PALETTE COLOR' and not ds.is_little_endian and 'RedPaletteColorLookupTableData' in ds:
        # pydicom 2 reads a Big Endian file's whole tables low byte first; GDCM and DCMTK read them as written.
        t = os.path.join(out, f + '.rgb.dcm')
        subprocess.run(['gdcmconv', '--apply-lut', p, t], check=True, capture_output=True)
        a, by = pydicom.dcmread(t).pixel_array, 'GDCM'
    elif pi == 'PALETTE COLOR':
        a = apply_color_lut(a, ds)
        # 16-bit entries by their high byte; tables whose entries all fit 8 bits as they are, as DCMTK reads them.
        if a.dtype == np.uint16 and int(ds.RedPaletteColorLookupTableDescriptor[2]) == 16 and a.max() > 255:
            a = a >> 8
    elif int(ds.SamplesPerPixel) == 3:
        if pi.startswith('YBR') and by == 'pydicom':
            a = convert_color_space(a, pi, 'RGB')
        # Colour is shown by its high byte.
        if allocated > 8:
            a = a.astype(np.uint64) >> (allocated - 8)
    elif int(ds.SamplesPerPixel) == 1:
        groups = ds.get('SharedFunctionalGroupsSequence')
        pvt = groups[0].get('PixelValueTransformationSequence') if groups else None
        if pvt and 'RescaleSlope' not in ds:
            # An enhanced image's rescale lives in its functional groups, which pydicom 2 does not read.
            a = a * float(pvt[0].RescaleSlope) + float(pvt[0].RescaleIntercept)
        else:
            a = apply_modality_lut(a, ds)
    a = np.asarray(a, dtype=np.float64)
    if frames == 1:
        a = a[None]
    a.tofile(os.path.join(out, f + '.ref'))
    ts = pydicom.dcmread(p, force=True, stop_before_pixels=True).file_meta.get('TransferSyntaxUID', '')
    refs[f] = {'reads': True, 'by': by, 'frames': int(a.shape[0]), 'photometric': pi, 'transferSyntax': str(ts)}
print(json.dumps(refs))
`;

/** Lossy syntaxes: decoders may round differently. */
const LOSSY = new Set(['1.2.840.10008.1.2.4.50', '1.2.840.10008.1.2.4.51', '1.2.840.10008.1.2.4.81', '1.2.840.10008.1.2.4.91', '1.2.840.10008.1.2.4.203']);

/** One case per public file: `reference` (a Float64Array per frame) when a reference reads it, else why none does. */
export function buildCorpusFixtures(dir) {
  const out = path.join(dir, 'corpus');
  fs.mkdirSync(out, { recursive: true });
  for (const f of fs.readdirSync(CORPUS).filter((f) => f.endsWith('.dcm'))) fs.copyFileSync(path.join(CORPUS, f), path.join(out, f));
  const refs = JSON.parse(execFileSync(PYTHON, ['-c', REFERENCE, out, out], { maxBuffer: 1 << 24 }).toString());
  return Object.entries(refs).map(([file, r]) => {
    if (!r.reads) return { file: `corpus/${file}`, name: file, reads: false, why: r.why };
    const all = new Float64Array(fs.readFileSync(path.join(out, `${file}.ref`)).buffer.slice(0));
    const per = all.length / r.frames;
    const frames = Array.from({ length: r.frames }, (_, k) => all.subarray(k * per, (k + 1) * per));
    return { file: `corpus/${file}`, name: file, reads: true, by: r.by, frames, lossy: LOSSY.has(r.transferSyntax), photometric: r.photometric };
  });
}
