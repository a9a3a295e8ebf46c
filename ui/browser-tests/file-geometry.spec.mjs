// What a file states about its size, as the viewer window draws and measures
// it: an ultrasound image whose size is in its Sequence of Ultrasound Regions
// (written by pydicom), and a CT whose Pixel Spacing is 0.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

/** Debian's Python, which has pydicom. */
const PYTHON = '/usr/bin/python3';

// A 200 × 160 grey ultrasound image, one region over all of it: 0.01 cm per pixel both ways.
const US_SCRIPT = String.raw`
import sys
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out = sys.argv[1]
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.6.1'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(out, {}, file_meta=meta, preamble=b'\0' * 128)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = generate_uid()
ds.SeriesInstanceUID = generate_uid()
ds.Modality = 'US'
ds.PatientName = 'SONO^GRAPHY'
ds.PatientID = '6161'
ds.StudyDate = '20240105'
region = Dataset()
region.RegionSpatialFormat = 1
region.RegionDataType = 1
region.RegionFlags = 0
region.RegionLocationMinX0 = 0
region.RegionLocationMinY0 = 0
region.RegionLocationMaxX1 = 199
region.RegionLocationMaxY1 = 159
region.ReferencePixelX0 = 0
region.ReferencePixelY0 = 0
region.PhysicalUnitsXDirection = 3
region.PhysicalUnitsYDirection = 3
region.ReferencePixelPhysicalValueX = 0.0
region.ReferencePixelPhysicalValueY = 0.0
region.PhysicalDeltaX = 0.01
region.PhysicalDeltaY = 0.01
ds.SequenceOfUltrasoundRegions = Sequence([region])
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

let usFile;
let zeroSpacing;

export async function setup({ fixtures }) {
  const script = path.join(fixtures, 'us-regions.py');
  fs.writeFileSync(script, US_SCRIPT);
  const out = path.join(fixtures, 'us-regions.dcm');
  execFileSync(PYTHON, [script, out], { stdio: ['ignore', 'ignore', 'pipe'] });
  usFile = fs.readFileSync(out);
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
