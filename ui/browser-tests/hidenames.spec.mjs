// Hide-name mode in the real page, surface by surface: no name, HN or
// institution of the patient is shown anywhere while it is on. The patient's
// name is Thai in TIS-620 bytes in a file that declares no character set (the
// page shows it decoded), and a free-text attribute repeats it.
import assert from 'node:assert/strict';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

/** Thai text in TIS-620 bytes. */
const tis620 = (s) => Buffer.from([...s].map((ch) => (ch.codePointAt(0) < 0x80 ? ch.codePointAt(0) : ch.codePointAt(0) - 0x0e01 + 0xa1)));
/** The same bytes read as Latin-1, as they are stored before the page repairs them. */
const raw = (s) => tis620(s).toString('latin1');

const NAME = 'สมชาย^ใจดี';
const HN = '000123456';
const INSTITUTION = 'General Hospital';

function thaiPatientFile() {
  return {
    name: 'thai.dcm',
    mimeType: 'application/dicom',
    buffer: ctSlice({
      studyUid: uid(),
      seriesUid: uid(),
      instanceNumber: 1,
      who: { name: tis620(NAME), id: HN, birth: '19650303' },
      extra: [
        [0x00080080, 'LO', INSTITUTION],
        [0x00204000, 'LT', tis620('ผู้ป่วย สมชาย ใจดี มาตรวจซ้ำ')],
      ],
    }),
  };
}

const otherPatientFile = () => ({
  name: 'other.dcm',
  mimeType: 'application/dicom',
  buffer: ctSlice({ studyUid: uid(), seriesUid: uid(), instanceNumber: 1, who: { name: 'BRAVO^BEN', id: '222222', birth: '19700202' } }),
});

/** Every form in which the patients could show. */
const IDENTIFYING = ['สมชาย', 'ใจดี', raw('สมชาย'), '123456', INSTITUTION, 'BRAVO', '222222', '03/03/1965', '02/02/1970'];

function assertNothingIdentifying(where, text) {
  for (const form of IDENTIFYING) assert.ok(!text.includes(form), `${where} shows ${form}: ${text}`);
}

export const tests = [
  {
    name: 'with hide-name on, no surface shows a name, HN or institution: overlay, study bar, title, tags panel, patient question, exports',
    async run({ page, baseUrl, errors }) {
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.clvReady === '1');
      await page.setInputFiles('input[data-testid=file-input]', [thaiPatientFile()]);
      await page.waitForFunction(() => document.querySelector('.cell[data-cell="0"] .im')?.textContent === 'Im 1/1', null, { timeout: 30000 });
      // Shown decoded while names are visible.
      await page.waitForFunction(() => /สมชาย ใจดี/.test(document.querySelector('.cell[data-cell="0"] .corner.tl')?.textContent ?? ''));
      await page.locator('button[aria-label="Hide name/HN"]').click();
      await page.waitForFunction(() => !/สมชาย/.test(document.querySelector('.cell[data-cell="0"] .corner.tl')?.textContent ?? ''));

      const surfaces = [
        { name: 'overlay', read: () => page.evaluate(() => [...document.querySelectorAll('.cell .corner')].map((c) => c.textContent).join('\n')) },
        { name: 'study bar', read: () => page.locator('.study-bar').innerText(), shows: /ซ่อนชื่อ/ },
        { name: 'window title', read: () => page.title() },
        {
          name: 'tags panel',
          async read() {
            await page.locator('.statusbar button:has-text("DICOM tags")').click();
            await page.waitForSelector('.tags-panel tr');
            const text = await page.locator('.tags-panel').innerText();
            await page.locator('.tags-panel button[title="ปิด"]').click();
            return text;
          },
          shows: /ImageComments\s+•••••/,
        },
        {
          name: 'picture and DICOM export names',
          async read() {
            const names = [];
            for (const entry of ['png', 'dicom']) {
              await page.locator('.toolbar button[aria-haspopup=menu][title^="บันทึกภาพ PNG"]').click();
              const [download] = await Promise.all([page.waitForEvent('download'), page.locator(`.export-menu [data-export="${entry}"]`).click()]);
              names.push(download.suggestedFilename());
            }
            return names.join('\n');
          },
        },
        {
          name: 'patient question',
          async read() {
            await page.setInputFiles('input[data-testid=file-input]', [otherPatientFile()]);
            const dialog = page.locator('.modal.prompt');
            await dialog.waitFor();
            const text = await dialog.locator('.prompt-text').evaluate((e) => e.textContent);
            await dialog.locator('button:has-text("Cancel")').click();
            return text;
          },
          shows: /เปิดอยู่: ซ่อนชื่อ · HN •••••\nเปิดใหม่: ซ่อนชื่อ · HN •••••/,
        },
      ];
      for (const surface of surfaces) {
        const text = await surface.read();
        assertNothingIdentifying(surface.name, text);
        if (surface.shows) assert.match(text, surface.shows, surface.name);
      }
      assert.deepEqual(errors, []);
    },
  },
];
