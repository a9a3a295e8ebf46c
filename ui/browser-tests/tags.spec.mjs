// The DICOM tags panel of the viewer window over a real file: sequences of
// one item (the common case) show their item like longer ones.
import assert from 'node:assert/strict';
import { ctSlice } from '../test/fixtures/dicom.mjs';

// A PET slice: the dose and injection time in a one-item sequence, its nuclide
// code in a one-item sequence inside that, and a two-item reference sequence.
const code = [[0x00080100, 'SH', 'C-111A1'], [0x00080102, 'SH', 'SRT'], [0x00080104, 'LO', '^18^Fluorine']];
const dose = [[0x00181072, 'TM', '101500'], [0x00181074, 'DS', '370000000'], [0x00540300, 'SQ', [code]]];
const refs = [[[0x00081150, 'UI', '1.2.840.10008.5.1.4.1.1.2'], [0x00081155, 'UI', '1.2.3']], [[0x00081150, 'UI', '1.2.840.10008.5.1.4.1.1.2'], [0x00081155, 'UI', '1.2.4']]];

const pet = () =>
  ctSlice({ modality: 'PT', who: { name: 'PET^SCAN', id: '5454' }, extra: [[0x00081140, 'SQ', refs], [0x00540016, 'SQ', [dose]]] });

export const tests = [
  {
    name: 'a one-item sequence shows its count and its item’s attributes, nested to the depth they have',
    async run({ page, baseUrl, errors }) {
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      await page.setInputFiles('input[data-testid=file-input]', [{ name: 'pet.dcm', mimeType: 'application/dicom', buffer: pet() }]);
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 20000 });
      await page.locator('.statusbar button:has-text("DICOM tags")').click();
      await page.waitForSelector('.tags-panel tr');
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.tags-panel tr')].map((tr) => {
          const [tag, name, value] = [...tr.children];
          return [tag.textContent, name.style.paddingLeft, name.textContent, value.textContent];
        }),
      );
      const from = (keyword, n) => {
        const at = rows.findIndex((r) => r[2] === keyword);
        assert.ok(at >= 0, `${keyword} not among ${rows.map((r) => r[2])}`);
        return rows.slice(at, at + n);
      };
      assert.deepEqual(from('RadiopharmaceuticalInformationSequence', 8), [
        ['(0054,0016)', '6px', 'RadiopharmaceuticalInformationSequence', '1 item'],
        ['', '16px', '— item 1', ''],
        ['(0018,1072)', '26px', 'RadiopharmaceuticalStartTime', '101500'],
        ['(0018,1074)', '26px', 'RadionuclideTotalDose', '370000000'],
        ['(0054,0300)', '26px', 'RadionuclideCodeSequence', '1 item'],
        ['', '36px', '— item 1', ''],
        ['(0008,0100)', '46px', 'CodeValue', 'C-111A1'],
        ['(0008,0102)', '46px', 'CodingSchemeDesignator', 'SRT'],
      ]);
      assert.deepEqual(
        from('ReferencedImageSequence', 7).map((r) => [r[2], r[3]]),
        [
          ['ReferencedImageSequence', '2 item'],
          ['— item 1', ''],
          ['ReferencedSOPClassUID', '1.2.840.10008.5.1.4.1.1.2'],
          ['ReferencedSOPInstanceUID', '1.2.3'],
          ['— item 2', ''],
          ['ReferencedSOPClassUID', '1.2.840.10008.5.1.4.1.1.2'],
          ['ReferencedSOPInstanceUID', '1.2.4'],
        ],
      );
      // Pixel data the loader holds frame by frame is named, not shown empty.
      assert.deepEqual(from('PixelData', 1)[0].slice(2), ['PixelData', '<binary, 1 fragments>']);
      // The search finds a value inside the item.
      await page.fill('.tags-panel input[type=search]', '370000000');
      await page.waitForFunction(() => document.querySelectorAll('.tags-panel tr').length === 1);
      assert.equal(await page.textContent('.tags-panel tr td:nth-child(2)'), 'RadionuclideTotalDose');
      assert.deepEqual(errors, []);
    },
  },
];
