// Text values lose their padding, NUL as well as space, in the real window:
// a Patient ID padded with NUL (written by pydicom) and the same patient's ID
// padded with a space (written by DCMTK) are one patient, and a PACS search
// for her HN keeps her images open.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { installScreenShell } from './screenShell.mjs';

const PYTHON = '/usr/bin/python3';
const NAME = 'NUL^NORA';
const BIRTH = '19800808';
const SLICES = 3;
const folders = { '/nul': [], '/space': [] };
const PRIOR = '2.25.770099';

/** pydicom's writer, given the value as stored: "00042" and its NUL pad, six bytes. */
function writeNulPadded(dir) {
  const script = `
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, CTImageStorage
out = sys.argv[1]
for i in range(${SLICES}):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = f"2.25.770001.{i + 1}"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = CTImageStorage
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = "2.25.770001"
    ds.SeriesInstanceUID = "2.25.770001.1"
    ds.StudyDate = "20260102"
    ds.Modality = "CT"
    ds.SeriesDescription = "NUL PADDED"
    ds.PatientName = "${NAME}"
    ds.PatientID = "00042\\x00"
    ds.PatientBirthDate = "${BIRTH}"
    ds.PatientSex = "F"
    ds.SeriesNumber = 1
    ds.InstanceNumber = i + 1
    ds.ImagePositionPatient = [0, 0, 2 * i]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.7, 0.7]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = 64
    ds.Columns = 64
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.WindowCenter = 500
    ds.WindowWidth = 1000
    ds.PixelData = (np.arange(64 * 64, dtype=np.uint16) % 1000).tobytes()
    ds.save_as(f"{out}/nul-{i + 1}.dcm", write_like_original=False)
`;
  execFileSync(PYTHON, ['-c', script, dir]);
  return Array.from({ length: SLICES }, (_, i) => `nul-${i + 1}.dcm`);
}

/** DCMTK's dump2dcm, which pads "00042" with a space. */
function writeSpacePadded(dir) {
  fs.writeFileSync(path.join(dir, 'space.raw'), Buffer.alloc(64 * 64 * 2, 7));
  return Array.from({ length: SLICES }, (_, i) => {
    const dump = [
      '(0008,0016) UI =CTImageStorage', `(0008,0018) UI [2.25.770002.${i + 1}]`, '(0008,0020) DA [20260105]',
      '(0008,0060) CS [CT]', '(0008,103e) LO [SPACE PADDED]',
      `(0010,0010) PN [${NAME}]`, '(0010,0020) LO [00042]', `(0010,0030) DA [${BIRTH}]`, '(0010,0040) CS [F]',
      '(0020,000d) UI [2.25.770002]', '(0020,000e) UI [2.25.770002.1]', '(0020,0011) IS [1]', `(0020,0013) IS [${i + 1}]`,
      `(0020,0032) DS [0\\0\\${2 * i}]`, '(0020,0037) DS [1\\0\\0\\0\\1\\0]', '(0028,0030) DS [0.7\\0.7]',
      '(0028,0002) US 1', '(0028,0004) CS [MONOCHROME2]', '(0028,0010) US 64', '(0028,0011) US 64',
      '(0028,0100) US 16', '(0028,0101) US 16', '(0028,0102) US 15', '(0028,0103) US 0',
      `(7fe0,0010) OW =${path.join(dir, 'space.raw')}`,
    ].join('\n');
    fs.writeFileSync(path.join(dir, 'space.dump'), `${dump}\n`);
    const name = `space-${i + 1}.dcm`;
    execFileSync('dump2dcm', ['-q', '+te', path.join(dir, 'space.dump'), path.join(dir, name)]);
    return name;
  });
}

export async function setup({ fixtures }) {
  folders['/nul'] = writeNulPadded(fixtures);
  folders['/space'] = writeSpacePadded(fixtures);
  // The writers padded as expected: NUL in one, space in the other.
  const idBytes = (name) => {
    const b = fs.readFileSync(path.join(fixtures, name));
    const at = b.indexOf(Buffer.from([0x10, 0x00, 0x20, 0x00, 0x4c, 0x4f]));
    return b.subarray(at + 8, at + 8 + b.readUInt16LE(at + 6)).toString('latin1');
  };
  assert.equal(idBytes(folders['/nul'][0]), '00042\0');
  assert.equal(idBytes(folders['/space'][0]), '00042 ');
}

/** The HN cell 0 names, with any character beyond the digits it shows. */
const hnShown = (page) =>
  page.evaluate(() => {
    const lines = [...document.querySelectorAll('.cell[data-cell="0"] .corner.tl div')].map((d) => d.textContent);
    return lines.find((l) => l.startsWith('HN ')) ?? lines.join(' | ');
  });

export const tests = [
  {
    name: 'a NUL-padded Patient ID beside a space-padded one: one patient, no question; a PACS search for her HN keeps her images',
    async run({ page, harnessUrl, fixtureUrl, errors }) {
      await page.setViewportSize({ width: 1000, height: 660 });
      const pacs = { 42: [{ studyUid: PRIOR, date: '20250101', time: '090000', modality: 'CT', description: 'CT PRIOR', accession: '', patientName: NAME, patientSex: 'F', patientAge: '' }] };
      await page.addInitScript(installScreenShell, { fixtureUrl, folders, pacs, series: {}, images: {} });
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await page.evaluate(() => window.clvApp.mountApp());
      await page.waitForFunction(() => !!document.querySelector('.toolbar'));

      await page.evaluate(() => window.__shell.open(['/nul']));
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/3', null, { timeout: 60000 });
      const shown = [await hnShown(page)];
      // Her HN typed in the search box finds her prior: her images stay.
      await page.locator('input[aria-label="HN"]').fill('42');
      await page.locator('input[aria-label="HN"]').press('Enter');
      await page.waitForSelector('.sb-row');
      assert.notEqual(await page.locator('.status-message').textContent(), 'ปิดภาพของคนไข้คนก่อนแล้ว');
      assert.equal(await page.evaluate(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent), 'Im 1/3');

      // Her space-padded study joins her without a question.
      await page.evaluate(() => window.__shell.open(['/space']));
      await page.waitForFunction(() => document.querySelectorAll('.sb-series .sb-block').length === 2 || !!document.querySelector('.modal.prompt'), null, { timeout: 60000 });
      assert.equal(await page.locator('.modal.prompt').count(), 0, 'no patient question');
      assert.equal(await page.locator('select[aria-label="เลือกคนไข้"]').count(), 0, 'no chooser');
      await page.waitForFunction(() => /SPACE PADDED/.test(document.querySelector('.cell[data-cell="0"] .corner.tr')?.textContent ?? ''), null, { timeout: 60000 });
      shown.push(await hnShown(page));
      assert.deepEqual(shown, ['HN 00042', 'HN 00042']);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.statusbar .warn')].map((e) => e.textContent)), []);
      assert.deepEqual(errors, []);
    },
  },
];
