import { describe, expect, it } from 'vitest';
import { markersFor, overlayText, vectorLetters, type Meta, type OverlayFacts } from '../tools/overlayText';
import { parseWindowNumber, presetEntries, rangeOfWindow, validWindow, windowFieldText, windowOfRange } from '../tools/presets';

const fmt = (v: unknown): string => {
  if (v == null) return '';
  if (Array.isArray(v)) return v.map(fmt).filter(Boolean).join('\\');
  if (typeof v === 'object') return String((v as { Alphabetic?: string }).Alphabetic ?? '').replace(/\^+/g, ' ').trim();
  return String(v).trim();
};
const facts = (o: Partial<OverlayFacts> = {}): OverlayFacts => ({
  imageId: 'clv:1',
  index: 0,
  count: 1,
  zoom: 1,
  sharpening: 0,
  smoothing: 0,
  ...o,
});

describe('overlay text', () => {
  it('patient lines, age without leading zeros, no HN without a Patient ID', () => {
    const o = overlayText({ PatientName: [{ Alphabetic: 'DOE^JOHN' }], PatientSex: 'M', PatientAge: '045Y' }, fmt, facts());
    expect(o.patient).toEqual(['DOE JOHN']);
    expect(o.topLeft).toEqual(['M · 45Y']);
    expect(overlayText({ PatientID: '0042' }, fmt, facts()).patient).toEqual(['HN 0042']);
  });

  it.each([
    ['PA', 'CR · #3 CHEST PA'],
    ['LAT', 'CR · #3 CHEST PA · LAT'],
  ])('series line with view position %s', (view, line) => {
    const meta: Meta = { Modality: 'CR', SeriesNumber: 3, SeriesDescription: 'CHEST PA', ViewPosition: view };
    expect(overlayText(meta, fmt, facts()).series).toBe(line);
  });

  it.each([
    ['clv:4?frame=4', 3, 30, 4, 'Im 4/30'],
    ['clv:9', 9, 50, 12, 'Im 10/50 (No. 12)'],
    ['clv:9', 9, 50, 10, 'Im 10/50'],
  ])('%s at %i of %i (instance %i) reads %s', (imageId, index, count, inst, line) => {
    expect(overlayText({ InstanceNumber: inst }, fmt, facts({ imageId, index, count })).bottomLeft[0]).toBe(line);
  });

  it('exposure, window, zoom, filter and the lossy flag', () => {
    const ct = overlayText(
      { Modality: 'CT', KVP: 120, Exposure: 200, SliceThickness: 1.25, SliceLocation: -30.04, LossyImageCompression: '01', LossyImageCompressionRatio: [8.25] },
      fmt,
      facts({ width: 400.4, level: 39.6, devicePixels: 1.5, sharpening: 1.5 }),
    );
    expect(ct.bottomRight).toEqual(['120 kV · 200 mAs', 'W 400 · L 40', 'Zoom 150%', 'Sharpen +']);
    expect(ct.bottomLeft[1]).toBe('ST 1.3 mm · SL -30');
    expect(ct.flags).toEqual(['Lossy 8.3:1 · บีบอัดแบบเสียรายละเอียด']);
    const mr = overlayText({ Modality: 'MR', RepetitionTime: 4000, EchoTime: 8.53 }, fmt, facts({ zoom: 1.234 }));
    expect(mr.bottomRight).toEqual(['TR 4000 · TE 8.5', 'Zoom ×1.23']);
  });

  it('dates and times read DD/MM/YYYY HH:MM', () => {
    const o = overlayText({ StudyDate: '20240131', StudyTime: '093015.5', StudyDescription: 'CT BRAIN' }, fmt, facts());
    expect(o.topRight).toEqual(['31/01/2024 09:30', 'CT BRAIN']);
  });
});

describe('orientation letters', () => {
  const axial: Meta = { ImageOrientationPatient: [1, 0, 0, 0, 1, 0] };
  it.each([
    [[1, 0, 0], 'L'],
    [[-1, 0, 0], 'R'],
    [[0.8, 0.5, 0], 'LP'],
    [[-0.7, -0.5, 0.45], 'RAH'],
    [[0, 0, -1], 'F'],
  ])('%j → %s', (v, letters) => expect(vectorLetters(v as [number, number, number])).toBe(letters));

  it('an axial CT: A top, P bottom, R left, L right; flipped, R and L swap', () => {
    expect(markersFor([1, 0, 0], [0, 1, 0], axial)).toEqual({ top: 'A', right: 'L', bottom: 'P', left: 'R' });
    expect(markersFor([-1, 0, 0], [0, 1, 0], axial)).toEqual({ top: 'A', right: 'R', bottom: 'P', left: 'L' });
  });

  it('Patient Orientation A\\F without image orientation', () => {
    expect(markersFor([1, 0, 0], [0, 1, 0], { PatientOrientation: ['A', 'F'] })).toEqual({ top: 'H', right: 'A', bottom: 'F', left: 'P' });
    expect(markersFor([1, 0, 0], [0, 1, 0], { PatientOrientation: 'A\\F' })?.right).toBe('A');
    expect(markersFor([1, 0, 0], [0, 1, 0], {})).toBeNull();
  });
});

describe('presets', () => {
  it('CT: eight presets, file windows without keys, Full range on 9', () => {
    const e = presetEntries('CT', { WindowCenter: [40, 300], WindowWidth: [80] }, [], { min: -1024, max: 3071 });
    expect(e.slice(0, 8).map((p) => p.key)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(e[3]).toMatchObject({ label: 'Lung', ww: 1500, wl: -600 });
    expect(e.slice(8).map((p) => [p.label, p.ww, p.key])).toEqual([
      ['Window 1', 80, undefined],
      ['Window 2', 80, undefined],
      ['Full range', 4096, 9],
    ]);
  });

  it('MR: the first file window on 1, user presets only of the same modality', () => {
    const user = [
      { label: 'T2 soft', ww: 600, wl: 300, modality: 'MR' },
      { label: 'CT mine', ww: 90, wl: 35, modality: 'CT' },
    ];
    const e = presetEntries('MR', { WindowCenter: 'x', WindowWidth: 5 }, user, null);
    expect(e).toEqual([{ group: 'My presets', label: 'T2 soft', ww: 600, wl: 300, own: 0 }]);
    const f = presetEntries('MR', { WindowCenter: [500, 700], WindowWidth: [1000, 0], WindowCenterWidthExplanation: ['T1'] }, [], null);
    expect(f.map((p) => [p.label, p.key])).toEqual([['T1', 1]]);
  });

  it('width and level round-trip through the VOI range', () => {
    const r = rangeOfWindow(400, 40);
    expect(windowOfRange(r.lower, r.upper)).toEqual({ ww: 400, wl: 40 });
    const f = rangeOfWindow(3.25, 0.0105);
    const back = windowOfRange(f.lower, f.upper);
    expect(back.ww).toBeCloseTo(3.25, 9);
    expect(back.wl).toBeCloseTo(0.0105, 9);
  });
});

describe('typed W/L values', () => {
  it.each([
    ['1,500', 1500],
    ['1,5', 1.5],
    ['1,50', 1.5],
    ['01,500', 1.5],
    ['-1,234,567.5', -1234567.5],
    [' 40 ', 40],
    ['-600', -600],
    ['abc', NaN],
    ['1.2.3', NaN],
    ['', NaN],
  ])('%s parses as %s', (text, value) => expect(parseWindowNumber(text)).toBe(value));

  it.each([
    [12.345, '12.35'],
    [1500.4, '1500'],
    [-19.999, '-20'],
    [0.5, '0.5'],
  ])('%s starts as %s', (v, t) => expect(windowFieldText(v)).toBe(t));

  it('limits', () => {
    expect(validWindow(0, 40)).toBe(false);
    expect(validWindow(200001, 40)).toBe(false);
    expect(validWindow(200000, -100000)).toBe(true);
  });
});
