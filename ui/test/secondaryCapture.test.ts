import { describe, expect, it } from 'vitest';
import {
  buildSecondaryCapture,
  encodeElements,
  implementationVersionName,
  newUid,
  personNameText,
  textElement,
  type SourceFields,
} from '../clinical/secondaryCapture';
import { pictureWidth, summaryFooter, wrapText } from '../clinical/summaryImage';
// @ts-expect-error plain JavaScript test helper
import { checkDicom } from './fixtures/checkDicom.mjs';

const SOURCE: SourceFields = {
  StudyDate: '20240105',
  StudyTime: '101500',
  AccessionNumber: 'ACC1',
  PatientName: 'สมชาย^ใจดี',
  PatientID: '000123456',
  PatientBirthDate: '19700101',
  PatientSex: 'M',
  StudyInstanceUID: '1.2.3.4.5',
  StudyID: '7',
};

function capture(source: Partial<SourceFields> = {}, key = 'clv:1', columns = 4, rows = 3) {
  const rgb = new Uint8Array(columns * rows * 3).map((_, i) => (i * 37) % 256);
  return buildSecondaryCapture({
    source: { ...SOURCE, ...source },
    sourceKey: key,
    rgb,
    columns,
    rows,
    seriesNumber: 9901,
    seriesDescription: 'Calvora ASPECTS (generated)',
    now: new Date(2026, 0, 2, 3, 4, 5),
  });
}

/** The value bytes of a tag in an explicit VR little-endian byte run, or null. */
function findElement(file: Uint8Array, group: number, element: number): { vr: string; value: Uint8Array } | null {
  const dv = new DataView(file.buffer, file.byteOffset, file.byteLength);
  let at = 132;
  while (at + 8 <= file.length) {
    const g = dv.getUint16(at, true);
    const e = dv.getUint16(at + 2, true);
    const vr = String.fromCharCode(file[at + 4], file[at + 5]);
    const long = ['OB', 'OW', 'UT', 'UN', 'SQ'].includes(vr);
    const len = long ? dv.getUint32(at + 8, true) : dv.getUint16(at + 6, true);
    const start = at + (long ? 12 : 8);
    if (g === group && e === element) return { vr, value: file.subarray(start, start + len) };
    at = start + len;
  }
  return null;
}

describe('element encoding', () => {
  it('sorts by tag as an unsigned number and pads by VR', () => {
    const bytes = encodeElements([
      textElement(0x7fe00010, 'OB', 'abc'),
      textElement(0x00100010, 'PN', 'ABC'),
      textElement(0x00080018, 'UI', '1.23'),
      textElement(0x00080016, 'UI', '1.2'),
    ]);
    // (0008,0016) UI len 4 "1.2\0", (0008,0018) UI "1.23", (0010,0010) PN "ABC ", (7FE0,0010) OB 00 00 len 4 "abc\0"
    expect([...bytes.subarray(0, 12)]).toEqual([0x08, 0, 0x16, 0, 0x55, 0x49, 4, 0, 0x31, 0x2e, 0x32, 0]);
    expect(new TextDecoder().decode(bytes.subarray(32, 36))).toBe('ABC ');
    expect([...bytes.subarray(36, 48)]).toEqual([0xe0, 0x7f, 0x10, 0, 0x4f, 0x42, 0, 0, 4, 0, 0, 0]);
    expect(bytes[51]).toBe(0);
  });
});

describe('the Secondary Capture file', () => {
  it('has the preamble, the magic, a meta group length over (0002,0001)…(0002,0013) and a 13-character version name', () => {
    const { file } = capture();
    expect(file.subarray(0, 128).every((b) => b === 0)).toBe(true);
    expect(new TextDecoder().decode(file.subarray(128, 132))).toBe('DICM');
    const dv = new DataView(file.buffer);
    const groupLength = dv.getUint32(140, true);
    // The meta elements end where the first element of group 0008 starts.
    let end = 144;
    while (dv.getUint16(end, true) === 0x0002) {
      const vr = String.fromCharCode(file[end + 4], file[end + 5]);
      end += vr === 'OB' ? 12 + dv.getUint32(end + 8, true) : 8 + dv.getUint16(end + 6, true);
    }
    expect(groupLength).toBe(end - 144);
    expect(implementationVersionName('1.4.5')).toHaveLength(13);
  });

  it('passes the DICOM validator and reads back as the same RGB picture', () => {
    const { file } = capture({}, 'clv:1', 5, 3);
    const r = checkDicom(file);
    expect(r.errors).toEqual([]);
    expect([r.width, r.height]).toEqual([5, 3]);
    expect([...r.pnm.subarray(0, 45)]).toEqual([...new Uint8Array(45).map((_, i) => (i * 37) % 256)]);
    expect(r.dump).toContain('(0010,0010) PN [สมชาย^ใจดี]');
    expect(r.dump).toMatch(/\(0008,0050\) SH \[ACC1\]/);
  });

  it('a source without study UID, accession or names still validates, with a made study UID kept per source', () => {
    const empty = { StudyInstanceUID: '', AccessionNumber: '', PatientName: '', PatientID: '', StudyDate: '', StudyTime: '', StudyID: '', PatientSex: '', PatientBirthDate: '' };
    const a = capture(empty, 'clv:9');
    const b = capture(empty, 'clv:9');
    expect(a.studyInstanceUid).toMatch(/^2\.25\.\d+$/);
    expect(b.studyInstanceUid).toBe(a.studyInstanceUid);
    expect(capture(empty, 'clv:10').studyInstanceUid).not.toBe(a.studyInstanceUid);
    expect(findElement(a.file, 0x0008, 0x0050)?.value.length).toBe(0);
    expect(checkDicom(a.file).errors).toEqual([]);
    // A broken source UID is not copied either.
    expect(capture({ StudyInstanceUID: '1.02.x' }, 'clv:11').studyInstanceUid).toMatch(/^2\.25\./);
  });

  it('two summaries of one study share the study and differ in series and instance', () => {
    const a = capture();
    const b = capture();
    expect(a.studyInstanceUid).toBe('1.2.3.4.5');
    expect(b.studyInstanceUid).toBe(a.studyInstanceUid);
    expect(b.seriesInstanceUid).not.toBe(a.seriesInstanceUid);
    expect(b.sopInstanceUid).not.toBe(a.sopInstanceUid);
  });

  it('an odd-length UID ends with a zero byte, an odd-length LO with a space', () => {
    const { file } = capture({ StudyInstanceUID: '1.2.3' }, 'clv:1');
    expect([...findElement(file, 0x0020, 0x000d)!.value]).toEqual([...new TextEncoder().encode('1.2.3'), 0]);
    // "Calvora" has seven characters.
    expect(new TextDecoder().decode(findElement(file, 0x0008, 0x0070)!.value)).toBe('Calvora ');
  });

  it('makes UIDs of "2.25." and a 128-bit number', () => {
    const u = newUid();
    expect(u).toMatch(/^2\.25\.[1-9]\d*$/);
    expect(u.length).toBeLessThanOrEqual(64);
    expect(BigInt(u.slice(5)) < 2n ** 128n).toBe(true);
  });
});

describe('Patient’s Name from the source', () => {
  const id = (s: string) => s;
  it.each([
    ['a plain text keeps its carets', 'DOE^JOHN', 'DOE^JOHN'],
    ['the first of several values', ['A^B', 'C^D'], 'A^B'],
    ['groups joined with =', [{ Alphabetic: 'Yamada^Tarou', Ideographic: '山田^太郎', Phonetic: 'やまだ^たろう' }], 'Yamada^Tarou=山田^太郎=やまだ^たろう'],
    ['empty groups at the end dropped', [{ Alphabetic: 'DOE^J', Ideographic: '' }], 'DOE^J'],
    ['an empty group inside kept', [{ Alphabetic: '', Ideographic: '', Phonetic: 'x' }], '==x'],
    ['absent', undefined, ''],
  ])('%s', (_n, value, want) => expect(personNameText(value, id)).toBe(want));
});

describe('the summary picture', () => {
  it.each([
    // a = round(512 × 980 / 512) = 980; 980 + 680
    [512, 512, 1660],
    // a = round(1000 × 980 / 500) = 1960; 1960 + 680
    [1000, 500, 2640],
  ])('a %i × %i capture gives a picture %i wide', (w, h, want) => expect(pictureWidth(w, h)).toBe(want));

  // Every character is 10 px wide in these cases.
  const measure = (s: string) => [...s].length * 10;
  it.each([
    ['an English line breaks at its last space past half', 'hello big world', 100, ['hello big', 'world']],
    ['a space before half breaks between characters', 'ab cdefghijkl', 100, ['ab cdefghi', 'jkl']],
    ['a Thai line without spaces breaks between characters', 'กขคงจฉชซฌญฎฏ', 50, ['กขคงจ', 'ฉชซฌญ', 'ฎฏ']],
    ['a short text is one line', 'short', 100, ['short']],
  ])('%s', (_n, text, limit, want) => expect(wrapText(text, limit, measure)).toEqual(want));

  it('writes the footer with two-digit day, month, hour and minute', () => {
    expect(summaryFooter(new Date(2026, 2, 4, 5, 6), '1.4.5')).toBe('Calvora 1.4.5 · สร้างเมื่อ 04/03/2026 05:06');
  });
});
