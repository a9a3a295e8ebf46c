import { describe, expect, it, vi } from 'vitest';
import { avcStreamType, recognizeReport, videoTypeOf } from '../viewer/reports';
import { isReport } from '../viewer/records';
import {
  BASIC_TEXT_SR,
  ENCAPSULATED_PDF,
  encapsulated,
  part10,
  patient,
  uid,
} from './fixtures/dicom.mjs';

const PDF = Buffer.from('%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n', 'latin1');

function pdfObject(opts: { sopClass?: string; mime?: string; doc?: Buffer; studyUid?: string | null; extra?: unknown[] } = {}) {
  const sop = uid();
  return part10({
    sopClass: opts.sopClass ?? ENCAPSULATED_PDF,
    sopInstance: sop,
    elements: [
      ...patient({ name: 'DOE^JANE' }),
      [0x00080020, 'DA', '20240105'],
      [0x00080030, 'TM', '101500'],
      [0x0008103e, 'LO', 'Report series'],
      ...(opts.studyUid === null ? [] : [[0x0020000d, 'UI', opts.studyUid ?? uid()]]),
      [0x00420010, 'ST', 'CT BRAIN REPORT'],
      [0x00420011, 'OB', opts.doc ?? PDF],
      ...(opts.mime ? [[0x00420012, 'LO', opts.mime]] : []),
      ...(opts.extra ?? []),
    ],
  });
}

const code = (value: string, meaning: string) => [
  [0x00080100, 'SH', value],
  [0x00080102, 'SH', '99TEST'],
  [0x00080104, 'LO', meaning],
];

function num(value: string, unit: string) {
  return [
    [0x0040a040, 'CS', 'NUM'],
    [0x0040a043, 'SQ', [code('N1', 'Diameter')]],
    [0x0040a300, 'SQ', [[[0x004008ea, 'SQ', [code(unit, unit)]], [0x0040a30a, 'DS', value]]]],
  ];
}

function srObject(content: unknown[][], rootName: string | null = 'Radiology Report') {
  return part10({
    sopClass: BASIC_TEXT_SR,
    sopInstance: uid(),
    elements: [
      ...patient(),
      [0x00080020, 'DA', '20240105'],
      [0x00080030, 'TM', '101500'],
      [0x00080023, 'DA', '20240106'],
      [0x0020000d, 'UI', uid()],
      [0x0040a040, 'CS', 'CONTAINER'],
      ...(rootName ? [[0x0040a043, 'SQ', [code('R1', rootName)]]] : []),
      [0x0040a730, 'SQ', content],
    ],
  });
}

function videoObject(ts: string, stream: Buffer) {
  return part10({
    sopClass: '1.2.840.10008.5.1.4.1.1.77.1.4.1',
    sopInstance: uid(),
    transferSyntax: ts,
    elements: [...patient(), [0x0020000d, 'UI', uid()], [0x00080030, 'TM', '101500'], [0x00280010, 'US', 480]],
    raw: encapsulated([stream.subarray(0, 100), stream.subarray(100)]),
  });
}

describe('encapsulated PDF', () => {
  it('reads the document, its title and the common fields', () => {
    const r = recognizeReport(pdfObject())!;
    expect(isReport(r)).toBe(true);
    expect(r.format).toBe('pdf');
    expect(Buffer.from(r.pdf).subarray(0, PDF.length)).toEqual(PDF);
    expect(r).toMatchObject({ title: 'CT BRAIN REPORT', patientName: 'DOE JANE', date: '20240105', time: '' });
  });
  it('takes another encapsulated class whose MIME type is application/pdf', () => {
    expect(recognizeReport(pdfObject({ sopClass: '1.2.840.10008.5.1.4.1.1.104.2', mime: 'application/pdf' }))?.format).toBe('pdf');
  });
  it.each([
    ['a byte-order mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), PDF])],
    ['a blank line', Buffer.concat([Buffer.from('\n'), PDF])],
  ])('refuses a document that starts with %s', (_n, doc) => {
    expect(recognizeReport(pdfObject({ doc }))).toBeNull();
  });
  it('keys a report without Study Instance UID by its SOP Instance UID', () => {
    const r = recognizeReport(pdfObject({ studyUid: null }))!;
    expect(r.studyUID).toBe(`study-${r.sopUID}`);
  });
});

describe('structured report', () => {
  it('flattens the content tree with depths, codes, numbers and units', () => {
    const r = recognizeReport(
      srObject([
        [[0x0040a040, 'CS', 'TEXT'], [0x0040a043, 'SQ', [code('F', 'Finding')]], [0x0040a160, 'UT', 'No bleed']],
        [
          [0x0040a040, 'CS', 'CONTAINER'],
          [0x0040a043, 'SQ', [code('M', 'Measurements')]],
          [0x0040a730, 'SQ', [num('12.5', 'mm'), num('3', '1'), num('4', '{ratio}')]],
        ],
        [[0x0040a040, 'CS', 'DATE'], [0x0040a043, 'SQ', [code('D', 'Date')]], [0x0040a121, 'DA', '20240105']],
        [[0x0040a040, 'CS', 'IMAGE'], [0x0040a043, 'SQ', [code('I', 'Key image')]]],
      ]),
    )!;
    expect(r.format).toBe('sr');
    expect(r.title).toBe('Radiology Report');
    expect(r.date).toBe('20240106');
    expect(r.lines).toEqual([
      { depth: 0, name: 'Radiology Report', value: '' },
      { depth: 1, name: 'Finding', value: 'No bleed' },
      { depth: 1, name: 'Measurements', value: '' },
      { depth: 2, name: 'Diameter', value: '12.5 mm' },
      { depth: 2, name: 'Diameter', value: '3' },
      { depth: 2, name: 'Diameter', value: '4' },
      { depth: 1, name: 'Date', value: '05/01/2024' },
      { depth: 1, name: 'Key image', value: '(อ้างถึงภาพ)' },
    ]);
  });
  it('answers null when no item has a name or a value', () => {
    expect(recognizeReport(srObject([[[0x0040a040, 'CS', 'CONTAINER']]], null))).toBeNull();
  });
});

describe('video', () => {
  const mp4 = Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypisom'), Buffer.alloc(300, 1)]);
  const ts = Buffer.alloc(188 * 3);
  for (let i = 0; i < 3; i++) ts[i * 188] = 0x47;

  it.each([
    ['1.2.840.10008.1.2.4.100', ''],
    ['1.2.840.10008.1.2.4.101', ''],
    ['1.2.840.10008.1.2.4.102', 'video/mp4'],
    ['1.2.840.10008.1.2.4.106', 'video/mp4'],
    ['1.2.840.10008.1.2.4.80', null],
    ['1.2.840.10008.1.2.1', null],
  ])('videoTypeOf(%s)', (uidText, want) => expect(videoTypeOf(uidText)).toBe(want));

  it('hands H.264 to the player as MP4 unless it is a transport stream the web view plays', () => {
    expect(avcStreamType(mp4)).toBe('video/mp4');
    // No media element here: a transport stream cannot be played as one.
    expect(avcStreamType(ts)).toBe('video/mp4');
    expect(avcStreamType(Buffer.from([0, 0, 0, 1, 0x67]))).toBe('video/mp4');
  });

  it('reads the stream across all fragments', () => {
    const r = recognizeReport(videoObject('1.2.840.10008.1.2.4.102', mp4))!;
    expect(r.format).toBe('video');
    expect(Buffer.from(r.video!.bytes).subarray(0, mp4.length)).toEqual(mp4);
    expect(r.video!.type).toBe('video/mp4');
    expect(r.title).toBe('Video');
    expect(r.time).toBe('');
  });
  it('gives MPEG-2 an empty type', () => {
    expect(recognizeReport(videoObject('1.2.840.10008.1.2.4.100', mp4))!.video!.type).toBe('');
  });
});

it('answers null for damaged or other files', () => {
  const good = pdfObject();
  expect(recognizeReport(good.subarray(0, 200))).toBeNull();
  expect(recognizeReport(new Uint8Array(10))).toBeNull();
});

it('plays HEVC as MP4 on a Mac and not where the web view cannot', async () => {
  vi.resetModules();
  vi.stubGlobal('navigator', { platform: 'MacIntel' });
  expect((await import('../viewer/reports')).videoTypeOf('1.2.840.10008.1.2.4.107')).toBe('video/mp4');
  vi.resetModules();
  vi.stubGlobal('navigator', { platform: 'Linux x86_64' });
  expect((await import('../viewer/reports')).videoTypeOf('1.2.840.10008.1.2.4.108')).toBe('');
  vi.unstubAllGlobals();
});
