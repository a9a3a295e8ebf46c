// What a file states about its size, as the viewer window draws and measures
// it: an ultrasound image whose size is in its Sequence of Ultrasound Regions
// and radiographs whose size is at the detector, corrected for magnification
// or calibrated (written by pydicom), a size the user calibrated, and a CT
// whose Pixel Spacing is 0.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

/** Debian's Python, which has pydicom. */
const PYTHON = '/usr/bin/python3';

// A 200 × 160 grey image written by pydicom; argv[2] is a JSON object of its
// class, modality, patient and the size elements it has (keyword: value, a
// list of objects being a sequence of items).
const GREY_SCRIPT = String.raw`
import json, sys
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out = sys.argv[1]
what = json.loads(sys.argv[2])
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = what['sopClass']
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(out, {}, file_meta=meta, preamble=b'\0' * 128)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = generate_uid()
ds.SeriesInstanceUID = generate_uid()
ds.Modality = what['modality']
ds.PatientName = what['name']
ds.PatientID = what['id']
ds.StudyDate = '20240105'
def item(fields):
    d = Dataset()
    for keyword, value in fields.items():
        setattr(d, keyword, value)
    return d
for keyword, value in what['size'].items():
    if isinstance(value, list) and value and isinstance(value[0], dict):
        value = Sequence([item(v) for v in value])
    setattr(ds, keyword, value)
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = 'MONOCHROME2'
ds.Rows = 160
ds.Columns = 200
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = bytes((40 + (i % 200)) % 256 for i in range(200 * 160))
ds.save_as(out, write_like_original=False)
`;

// An ultrasound image with one region over all of it: 0.01 cm per pixel both ways.
const US_IMAGE = {
  sopClass: '1.2.840.10008.5.1.4.1.1.6.1',
  modality: 'US',
  name: 'SONO^GRAPHY',
  id: '6161',
  size: {
    SequenceOfUltrasoundRegions: [{
      RegionSpatialFormat: 1, RegionDataType: 1, RegionFlags: 0,
      RegionLocationMinX0: 0, RegionLocationMinY0: 0, RegionLocationMaxX1: 199, RegionLocationMaxY1: 159,
      ReferencePixelX0: 0, ReferencePixelY0: 0, PhysicalUnitsXDirection: 3, PhysicalUnitsYDirection: 3,
      ReferencePixelPhysicalValueX: 0.0, ReferencePixelPhysicalValueY: 0.0, PhysicalDeltaX: 0.01, PhysicalDeltaY: 0.01,
    }],
  },
};
// A digital radiograph (for presentation), its size elements given per case.
const RADIOGRAPH = { sopClass: '1.2.840.10008.5.1.4.1.1.1.1', modality: 'DX', name: 'RADIO^GRAPH', id: '6262' };

// How cornerstone3D sizes a radiograph, and so names its length unit, by what
// the file states: the spacing at the detector only ("Proj"), that spacing and
// a magnification factor ("ERMF": the spacing divided by it), a Pixel Spacing
// calibrated against a fiducial ("Calibrated"), and a Pixel Spacing of unknown
// origin ("Unknown"). Each Length is 46 image pixels, under 10 mm, where
// cornerstone3D's own text would show two decimals.
const RADIOGRAPHS = [
  { kind: 'Proj', size: { ImagerPixelSpacing: [0.139, 0.139] }, text: '6.4 mm Proj', trust: /^0\.139 mm\/px · ที่ detector/ },
  {
    kind: 'ERMF',
    size: { ImagerPixelSpacing: [0.16, 0.16], EstimatedRadiographicMagnificationFactor: 1.25 },
    text: '5.9 mm ERMF',
    trust: /^0\.128 mm\/px · แก้กำลังขยายแล้ว ÷1\.25 \(ERMF\)/,
  },
  {
    kind: 'Calibrated',
    size: { PixelSpacing: [0.0712, 0.0712], ImagerPixelSpacing: [0.1, 0.1], PixelSpacingCalibrationType: 'FIDUCIAL' },
    text: '3.3 mm Calibrated',
    trust: /^0\.071 mm\/px$/,
  },
  // Plain Pixel Spacing, of unknown origin, on a CR: the empty type, neither "Unknown" nor "mm Unknown".
  { kind: 'plain', sopClass: '1.2.840.10008.5.1.4.1.1.1', modality: 'CR', size: { PixelSpacing: [0.0712, 0.0712] }, text: '3.3 mm', trust: /^0\.071 mm\/px · ไม่ทราบที่มาของขนาด \(เช่น ภาพสแกน\/จับหน้าจอ\)$/ },
  // A Pixel Spacing finer than the detector's, with no factor given: corrected by their ratio.
  { kind: 'ratio', size: { PixelSpacing: [0.1, 0.1], ImagerPixelSpacing: [0.125, 0.125] }, text: '4.6 mm ERMF', trust: /^0\.1 mm\/px · แก้กำลังขยายแล้ว ÷1\.25 \(ERMF\): ค่าประมาณ$/ },
];

let usFile;
let zeroSpacing;
let userFile;

export async function setup({ fixtures }) {
  const script = path.join(fixtures, 'grey-image.py');
  fs.writeFileSync(script, GREY_SCRIPT);
  const write = (name, what) => {
    const file = path.join(fixtures, name);
    execFileSync(PYTHON, [script, file, JSON.stringify(what)], { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(file);
  };
  usFile = write('us-regions.dcm', US_IMAGE);
  for (const r of RADIOGRAPHS) r.file = write(`radiograph-${r.kind}.dcm`, { ...RADIOGRAPH, ...(r.sopClass ? { sopClass: r.sopClass, modality: r.modality } : {}), size: r.size });
  userFile = ctSlice({ rows: 128, columns: 128, who: { name: 'USER^CALIBRATION', id: '6363' } });
  zeroSpacing = ctSlice({ rows: 128, columns: 128, spacing: ['0', '0'], who: { name: 'ZERO^SPACING', id: '7070' } });
}

async function showFile(page, baseUrl, name, buffer) {
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(`${baseUrl}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
  await page.setInputFiles('input[data-testid=file-input]', [{ name, mimeType: 'application/dicom', buffer }]);
  await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 20000 });
  await page.bringToFront();
}

/** Lit pixels of cell 0's canvas. */
const litPixels = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('.cell[data-cell="0"] canvas');
    const p = document.createElement('canvas');
    p.width = c.width;
    p.height = c.height;
    const ctx = p.getContext('2d');
    ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, p.width, p.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 0) lit++;
    return lit;
  });

/** Presses L, sets the zoom to one image pixel per screen pixel (Shift+Z) and drags `dx` px across the cell's centre. */
async function drawLength(page, dx) {
  const box = await page.locator('.cell[data-cell="0"] .viewport').boundingBox();
  const x = Math.round(box.x + box.width / 2 - dx / 2);
  const y = Math.round(box.y + box.height / 2);
  await page.keyboard.press('l');
  await page.keyboard.press('Shift+KeyZ');
  await page.waitForFunction(() => [...document.querySelectorAll('.cell[data-cell="0"] .corner div')].some((d) => d.textContent === 'Zoom 100%'));
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y, { steps: 6 });
  await page.mouse.up();
}

const textsLike = (page, re) =>
  page.evaluate((source) => [...document.querySelectorAll('.cell[data-cell="0"] svg text')].map((t) => t.textContent).filter((t) => new RegExp(source).test(t)), re.source);

/**
 * The texts like `re` the tools draw in cell 0, once they hold still: the
 * statistics of a drag's last move may come a moment after it.
 */
async function drawnText(page, re) {
  let last = '';
  let still = 0;
  for (let i = 0; i < 100 && still < 4; i++) {
    await page.waitForTimeout(100);
    const now = JSON.stringify(await textsLike(page, re));
    still = now === last && now !== '[]' ? still + 1 : 0;
    last = now;
  }
  if (still < 4) throw new Error(`no steady text like ${re}: ${last}`);
  return JSON.parse(last);
}

/** The length in canvas pixels of the Length line drawn in cell 0. */
const drawnLine = (page) =>
  page.evaluate(() => {
    const l = document.querySelector('.cell[data-cell="0"] svg line[data-id$="-line"]');
    const n = (a) => Number(l.getAttribute(a));
    return Math.hypot(n('x2') - n('x1'), n('y2') - n('y1'));
  });

const trustText = (page) => page.evaluate(() => document.querySelector('.cell[data-cell="0"] .trust')?.textContent ?? null);

export const tests = [
  {
    name: 'a Length in an ultrasound region reads in its centimetres with two decimals, as cornerstone3D names the unit',
    async run({ page, baseUrl, errors }) {
      await showFile(page, baseUrl, 'us.dcm', usFile);
      // 46 pixels of 0.01 cm.
      await drawLength(page, 46);
      assert.deepEqual(await drawnText(page, /cm/), ['0.46 cm US Region']);
      // What is drawn is what is read out: at one image pixel per screen pixel, 46 px of line.
      assert.ok(Math.abs((await drawnLine(page)) - 46) < 0.5, `line ${await drawnLine(page)} px`);
      assert.equal(await trustText(page), 'ขนาดจาก US region');
      assert.deepEqual(errors, []);
    },
  },
  ...RADIOGRAPHS.map((r) => ({
    name: `a Length on a radiograph sized "${r.kind}" reads in mm with one decimal, as cornerstone3D names the unit`,
    async run({ page, baseUrl, errors }) {
      await showFile(page, baseUrl, `${r.kind}.dcm`, r.file);
      await drawLength(page, 46);
      assert.deepEqual(await drawnText(page, /mm/), [r.text]);
      assert.ok(Math.abs((await drawnLine(page)) - 46) < 0.5, `line ${await drawnLine(page)} px`);
      assert.match(await trustText(page), r.trust);
      assert.deepEqual(errors, []);
    },
  })),
  {
    name: 'a Length calibrated by the user reads the length typed, with one decimal of "mm User"',
    async run({ page, baseUrl, errors }) {
      await showFile(page, baseUrl, 'user.dcm', userFile);
      // 46 pixels of 0.7 mm, then said to be 9.87 mm long.
      await drawLength(page, 46);
      assert.deepEqual(await drawnText(page, /mm/), ['32.2 mm']);
      await page.getByRole('button', { name: 'Calibrate' }).click();
      const field = page.locator('.modal.prompt input');
      await field.fill('9.87');
      await field.press('Enter');
      assert.deepEqual(await drawnText(page, /User/), ['9.9 mm User']);
      assert.ok(Math.abs((await drawnLine(page)) - 46) < 0.5, `line ${await drawnLine(page)} px`);
      assert.match(await trustText(page), /^0\.215 mm\/px · เทียบขนาดแล้ว$/);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'a CT whose Pixel Spacing is 0\\0 is drawn, says it has no size and measures in pixels',
    async run({ page, baseUrl, errors }) {
      await showFile(page, baseUrl, 'zero.dcm', zeroSpacing);
      await page.waitForFunction(() => !!document.querySelector('.cell[data-cell="0"] canvas'));
      let lit = 0;
      for (let i = 0; i < 50 && lit === 0; i++) {
        await page.waitForTimeout(100);
        lit = await litPixels(page);
      }
      assert.ok(lit > 1000, `lit pixels ${lit}`);
      assert.equal(await trustText(page), 'ไม่มีข้อมูลขนาด: วัดเป็น pixel');
      await drawLength(page, 60);
      assert.deepEqual(await drawnText(page, /px$/), ['60.0 px']);
      assert.ok(Math.abs((await drawnLine(page)) - 60) < 0.5, `line ${await drawnLine(page)} px`);
      assert.deepEqual(errors, []);
    },
  },
];
