import { describe, expect, it } from 'vitest';
import { curveValueText, ellipseMean, frameLabel } from '../panels/curveMath';
import { utilities as metadataUtilities } from '@cornerstonejs/metadata';
import { maskRows, searchRows, tagRows, tagOf } from '../panels/tagRows';
import { ctSlice } from './fixtures/dicom.mjs';

describe('time-intensity means', () => {
  // 20×20 phantom: 100 inside a disc of radius 5 at (10, 10), 0 outside.
  const cols = 20;
  const px = new Float32Array(cols * cols);
  for (let y = 0; y < cols; y++) for (let x = 0; x < cols; x++) px[y * cols + x] = (x - 10) ** 2 + (y - 10) ** 2 <= 25 ? 100 : 0;
  it.each([
    [[7, 13], [7, 13], 100],
    [[10, 10], [10, 10], 100],
    [[0, 2], [0, 2], 0],
  ])('ellipse over x %j y %j averages %i', (xs, ys, mean) => {
    expect(ellipseMean(px, cols, cols, { xs, ys })).toBeCloseTo(mean, 6);
  });
  it('is null outside the image and a mix on the disc edge', () => {
    expect(ellipseMean(px, cols, cols, { xs: [40, 50], ys: [40, 50] })).toBeNull();
    const edge = ellipseMean(px, cols, cols, { xs: [2, 18], ys: [2, 18] })!;
    expect(edge).toBeGreaterThan(20);
    expect(edge).toBeLessThan(100);
  });
  it('labels frames by frame time and formats values', () => {
    expect([frameLabel(0, 33.3), frameLabel(39, 33.3), frameLabel(4, 0)]).toEqual(['0.0 s', '1.3 s', '5']);
    expect([curveValueText(123.4), curveValueText(-5.25), curveValueText(99.96)]).toEqual(['123', '-5.3', '100.0']);
  });
});

describe('tag rows', () => {
  const fmt = (v: unknown) => (Array.isArray(v) ? v.join('\\') : typeof v === 'object' && v && 'Alphabetic' in v ? String((v as { Alphabetic: string }).Alphabetic).replace(/\^/g, ' ') : String(v));
  const natural = {
    _vrMap: {},
    PatientName: [{ Alphabetic: 'SOMCHAI^JAIDEE' }],
    PatientID: '000123456',
    InstitutionName: 'General Hospital',
    StudyDescription: 'somchai  jaidee follow-up',
    ImageComments: 'id 123456 seen',
    '00091010': 'private',
    PixelData: [new ArrayBuffer(8), new ArrayBuffer(4)],
    IconImage: new Uint8Array(10),
    ReferencedStudySequence: [{ ReferencedSOPInstanceUID: '1.2', A: [{ B: [{ C: [{ D: 'deep' }] }] }] }],
    StudyComments: '<img src=x onerror=alert(1)>' + 'y'.repeat(400),
  };
  const rows = tagRows(natural, fmt);
  it('walks sequences to three levels and names tags', () => {
    const seq = rows.filter((r) => /Sequence$|^[ABC]$|item/.test(r.name)).map((r) => [r.depth, r.name, r.value]);
    expect(seq).toEqual([
      [0, 'ReferencedStudySequence', '1 item'],
      [1, '— item 1', ''],
      [2, 'A', '1 item'],
      [3, '— item 1', ''],
      [4, 'B', '1 item'],
    ]);
    expect(rows.find((r) => r.name === '00091010')?.tag).toBe('(0009,1010)');
    expect(tagOf('PatientName')).toBe('(0010,0010)');
    expect(rows.find((r) => r.name === 'PixelData')?.value).toBe('<binary, 2 fragments>');
    expect(rows.find((r) => r.name === 'IconImage')?.value).toBe('<binary 10 bytes>');
    expect(rows.some((r) => r.name === '_vrMap')).toBe(false);
    const long = rows.find((r) => r.name === 'StudyComments')!.value;
    expect([long.length, long.endsWith('…')]).toEqual([301, true]);
  });
  it('shows the items of one-item and two-item sequences as the metadata parser leaves them', async () => {
    // A PET dose in a one-item sequence, its code in a one-item sequence inside it.
    const code = [[0x00080100, 'SH', 'C-111A1'], [0x00080104, 'LO', 'F^18^[^18^Fluorine]']];
    const dose = [[0x00181072, 'TM', '101500'], [0x00181074, 'DS', '370000000'], [0x00540300, 'SQ', [code]]];
    const file = ctSlice({ modality: 'PT', extra: [[0x00540016, 'SQ', [dose]], [0x00081140, 'SQ', [[[0x00081155, 'UI', '1.2.3']], [[0x00081155, 'UI', '1.2.4']]]]] });
    const parse = (metadataUtilities as unknown as { naturalizePart10Buffer(b: Uint8Array): Promise<Record<string, unknown>> }).naturalizePart10Buffer;
    const natural = await parse(new Uint8Array(file.buffer, file.byteOffset, file.byteLength));
    expect(Array.isArray(natural.RadiopharmaceuticalInformationSequence)).toBe(false);
    const seq = tagRows(natural, fmt)
      .filter((r) => r.depth > 0 || /Sequence$/.test(r.name))
      .map((r) => [r.depth, r.name, r.value]);
    expect(seq).toEqual([
      [0, 'ReferencedImageSequence', '2 item'],
      [1, '— item 1', ''],
      [2, 'ReferencedSOPInstanceUID', '1.2.3'],
      [1, '— item 2', ''],
      [2, 'ReferencedSOPInstanceUID', '1.2.4'],
      [0, 'RadiopharmaceuticalInformationSequence', '1 item'],
      [1, '— item 1', ''],
      [2, 'RadiopharmaceuticalStartTime', '101500'],
      [2, 'RadionuclideTotalDose', '370000000'],
      [2, 'RadionuclideCodeSequence', '1 item'],
      [3, '— item 1', ''],
      [4, 'CodeValue', 'C-111A1'],
      [4, 'CodeMeaning', 'F^18^[^18^Fluorine]'],
    ]);
  });
  it('masks identifying values and the search cannot find them', () => {
    const masked = maskRows(rows, { patientName: 'SOMCHAI^JAIDEE', patientId: '000123456', institution: 'General Hospital' });
    const value = (n: string) => masked.find((r) => r.name === n)?.value;
    expect([value('PatientName'), value('PatientID'), value('InstitutionName'), value('StudyDescription'), value('ImageComments')]).toEqual(
      Array(5).fill('•••••'),
    );
    expect(value('00091010')).toBe('private');
    expect(searchRows(masked, 'somchai')).toEqual([]);
    expect(searchRows(masked, ' 0009 ').map((r) => r.name)).toEqual(['00091010']);
    const shortId = maskRows(tagRows({ PatientID: '007', ImageComments: 'x 7 y' }, fmt), { patientName: '', patientId: '007', institution: '' });
    expect(shortId.map((r) => r.value)).toEqual(['•••••', 'x 7 y']);
  });
});
