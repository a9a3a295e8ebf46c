import { beforeEach, describe, expect, it } from 'vitest';
import { NO_NUMBER, type InstanceRecord, type ReportRecord, type SeriesGroup, type StudyGroup } from '../viewer/records';
import {
  firstStackSeries,
  groupPatients,
  groupStudies,
  keepSplitKeys,
  mainSeries,
  nameWords,
  patientCount,
  priorLabel,
  otherPatientFlags,
  sameHn,
  samePatient,
  samePersonByName,
  setPlaneLookup,
  splitSeries,
  studyInterval,
  timeInterval,
  type ImagePlane,
} from '../viewer/series';

let n = 0;
function rec(over: Partial<InstanceRecord> = {}): InstanceRecord {
  const id = `clv:${n++}`;
  return {
    sopUID: id,
    imageIds: [id],
    instanceNumber: NO_NUMBER,
    studyUID: 'S1',
    studyDate: '20240105',
    studyTime: '101500',
    studyDescription: 'CT BRAIN',
    seriesUID: 'A',
    seriesNumber: 1,
    seriesDescription: 'AXIAL',
    sliceThickness: 5,
    modality: 'CT',
    patientName: 'DOE JANE',
    patientId: '0001234',
    patientSex: 'F',
    patientAge: '050Y',
    patientBirthDate: '19740101',
    ...over,
  };
}

function report(over: Partial<ReportRecord> = {}): ReportRecord {
  return {
    kind: 'report',
    format: 'pdf',
    pdf: new Uint8Array(),
    title: 'r',
    sopUID: `r${n++}`,
    studyUID: 'S9',
    date: '20240110',
    time: '0800',
    studyDate: '',
    studyTime: '',
    studyDescription: 'Report only',
    patientName: 'DOE JANE',
    patientId: '1234',
    patientSex: 'F',
    patientAge: '',
    ...over,
  };
}

const planes = new Map<string, ImagePlane>();
beforeEach(() => {
  planes.clear();
  setPlaneLookup((id) => planes.get(id));
});

const AXIAL = [1, 0, 0, 0, 1, 0];
const CORONAL = [1, 0, 0, 0, 0, -1];
function seriesWith(list: Array<{ o: number[]; z: number }>, over: Partial<SeriesGroup> = {}): SeriesGroup {
  const ids = list.map(({ o, z }) => {
    const id = `clv:${n++}`;
    const normalAxis = o === CORONAL ? [0, z, 0] : [0, 0, z];
    planes.set(id, { rowCosines: o.slice(0, 3), columnCosines: o.slice(3), imagePositionPatient: normalAxis });
    return id;
  });
  return { key: 'SER', number: 4, description: 'Head', modality: 'CT', thickness: 1, imageIds: ids, ...over };
}

describe('groupStudies', () => {
  it('sorts records by instance number, those without one last in arrival order', () => {
    const rs = [rec({ instanceNumber: 3 }), rec(), rec({ instanceNumber: 1 }), rec(), rec({ instanceNumber: 2 })];
    const [study] = groupStudies(rs, []);
    expect(study.series[0].imageIds).toEqual([rs[2], rs[4], rs[0], rs[1], rs[3]].map((r) => r.imageIds[0]));
  });

  it('orders series by number, studies newest first, and frames in frame order', () => {
    const multi = rec({ seriesUID: 'M', seriesNumber: 1, imageIds: ['clv:77?frame=1', 'clv:77?frame=2'] });
    const rs = [
      rec({ seriesUID: 'B', seriesNumber: 5 }),
      multi,
      rec({ studyUID: 'OLD', studyDate: '20230105', seriesUID: 'C' }),
      rec({ studyUID: 'LATE', studyDate: '20240105', studyTime: '1016', seriesUID: 'D' }),
    ];
    const studies = groupStudies(rs, []);
    expect(studies.map((s) => s.key)).toEqual(['LATE', 'S1', 'OLD']);
    expect(studies[1].series.map((s) => s.key)).toEqual(['M', 'B']);
    expect(studies[1].series[0].imageIds).toEqual(['clv:77?frame=1', 'clv:77?frame=2']);
  });

  it('makes a study of a report without images, dated by the report, reports newest first', () => {
    const studies = groupStudies([], [report({ time: '0700' }), report({ date: '20240111' }), report()]);
    expect(studies).toHaveLength(1);
    expect(studies[0]).toMatchObject({ key: 'S9', date: '20240110', time: '0700', patientBirthDate: '', series: [] });
    expect(studies[0].reports.map((r) => r.date + r.time)).toEqual(['202401110800', '202401100800', '202401100700']);
  });
});

describe('splitSeries', () => {
  it('splits two interleaved orientations of 60 images each into named parts', () => {
    const list = Array.from({ length: 120 }, (_, i) => ({ o: i % 2 ? CORONAL : AXIAL, z: Math.floor(i / 2) }));
    const parts = splitSeries(seriesWith(list));
    expect(parts.map((p) => [p.key, p.description, p.imageIds.length])).toEqual([
      ['SER#1', 'Head · Axial', 60],
      ['SER#2', 'Head · Coronal', 60],
    ]);
  });

  it('splits repeated passes over the same positions', () => {
    const list = Array.from({ length: 40 }, (_, i) => ({ o: AXIAL, z: i % 20 }));
    const parts = splitSeries(seriesWith(list, { description: '' }));
    expect(parts.map((p) => [p.key, p.description, p.imageIds.length])).toEqual([
      ['SER#r1', 'Series 4 · 1/2', 20],
      ['SER#r2', 'Series 4 · 2/2', 20],
    ]);
  });

  it.each([
    ['uneven repeats', [0, 0, 1, 1, 2, 2, 3, 3, 3].map((z) => ({ o: AXIAL, z }))],
    ['two images', [{ o: AXIAL, z: 0 }, { o: AXIAL, z: 0 }]],
    [
      'five orientations',
      Array.from({ length: 15 }, (_, i) => ({ o: [1, 0, 0, 0, Math.cos(i % 5), Math.sin(i % 5)], z: i })),
    ],
  ])('keeps the series whole: %s', (_n, list) => {
    const s = seriesWith(list);
    expect(splitSeries(s)).toEqual([s]);
  });

  it('keeps multi-frame series and series without plane metadata whole', () => {
    const frames = { key: 'F', number: 1, description: '', modality: 'US', thickness: 0, imageIds: ['clv:1?frame=1', 'clv:1?frame=2', 'clv:1?frame=3'] };
    expect(splitSeries(frames)).toEqual([frames]);
    const bare = { ...frames, imageIds: ['clv:a', 'clv:b', 'clv:c'] };
    expect(splitSeries(bare)).toEqual([bare]);
  });

  it('keepSplitKeys puts the largest part into a cell whose series split', () => {
    const studies = [{ series: [{ key: 'X#1', imageIds: ['a'] }, { key: 'X#2', imageIds: ['a', 'b'] }] }] as StudyGroup[];
    const cells = [{ series: { key: 'X' } as SeriesGroup }, { series: null }];
    const out = keepSplitKeys(cells, studies);
    expect(out[0].series!.key).toBe('X#2');
    const same = [{ series: studies[0].series[0] }];
    expect(keepSplitKeys(same, studies)).toBe(same);
  });
});

describe('main series', () => {
  const study = (descriptions: Array<[string, string?]>) =>
    ({
      series: descriptions.map(([d, m], i) => ({ key: `s${i}`, number: i, description: d, modality: m ?? 'CT', thickness: 1, imageIds: ['a', 'b', 'c'] })),
    }) as StudyGroup;
  it.each([
    ['venous before contrast', [['C+ AXIAL'], ['ABDOMEN PV 3mm']], 's1'],
    ['portovenous prefix', [['CE'], ['Portovenous']], 's1'],
    ['contrast without arterial', [['CTA C+'], ['Brain C+']], 's1'],
    ['reformats and windows never', [['COR PV'], ['LUNG PV'], ['MPR V'], ['Brain C+']], 's3'],
    ['non-contrast is no contrast', [['NON C+'], ['Head']], 's0'],
    ['only CT counts', [['PV', 'MR'], ['C+']], 's1'],
    ['no match falls back to the first stack', [['CTA'], ['Plain']], 's0'],
  ])('%s', (_n, d, want) => expect(mainSeries(study(d as Array<[string, string?]>))?.key).toBe(want));

  it('firstStackSeries prefers a stack', () => {
    const s = { series: [{ key: 'one', imageIds: ['a'] }, { key: 'stack', imageIds: ['a', 'b', 'c'] }] } as StudyGroup;
    expect(firstStackSeries(s)?.key).toBe('stack');
  });
});

describe('patients', () => {
  const p = (patientId: string, patientName = '', patientBirthDate = '', key = 'K') => ({ patientId, patientName, patientBirthDate, key });
  it.each([
    ['leading zeros', p('000123'), p('123'), true],
    ['different birth dates', p('000123', '', '19800101'), p('123', '', '19800102'), false],
    ['one birth date missing', p('123', '', '19800101'), p('123', '', ''), true],
    ['all zeros keyed by name', p('000', 'A B'), p('0', 'A B'), true],
    ['anonymised studies are not one patient', p('', '', '', 'S1'), p('', '', '', 'S2'), false],
    ['the same anonymised study is itself', p('', '', '', 'S1'), p('', '', '', 'S1'), true],
  ])('samePatient: %s', (_n, a, b, want) => expect(samePatient(a, b)).toBe(want));

  it.each([
    ['000123', '123', true],
    [' 0042 ', '42', true],
    ['000', '0', true],
    ['12', '123', false],
  ])('sameHn(%j, %j)', (a, b, want) => expect(sameHn(a, b)).toBe(want));

  it('counts the same person by name words and birth date', () => {
    expect(nameWords('นางสาว สมหญิง ใจดี')).toBe(nameWords('ใจดี^สมหญิง'));
    expect(nameWords('น.ส. สมหญิง')).toBe('สมหญิง');
    expect(samePersonByName(p('1', 'นางสาว สมหญิง ใจดี', '19900101'), p('2', 'ใจดี^สมหญิง', '19900101'))).toBe(true);
    expect(samePersonByName(p('1', 'MR', '19900101'), p('2', 'MR', '19900101'))).toBe(false);
    expect(samePersonByName(p('1', 'A B', '1990'), p('2', 'A B', '1990'))).toBe(false);
  });

  it('groups patients, merging groups that a later study joins', () => {
    const a = p('1') as unknown as StudyGroup;
    const b = p('2') as unknown as StudyGroup;
    const c = p('3') as unknown as StudyGroup;
    const also = (x: StudyGroup, y: StudyGroup) => y === c && (x === a || x === b);
    expect(groupPatients([a, b, c], also)).toEqual([[a, b, c]]);
    expect(groupPatients([a, b, c])).toEqual([[a], [b], [c]]);
    expect(patientCount([a, p('001') as unknown as StudyGroup, b])).toBe(2);
  });
});

describe('intervals and the prior tag', () => {
  it.each([
    ['20230105', '20240305', '1y 2m'],
    ['20230105', '20240105', '1y'],
    ['20230105', '20230605', '5m'],
    ['20230131', '20230228', '28d'],
    ['20230105', '20230204', '30d'],
  ])('studyInterval(%s, %s)', (a, b, want) => expect(studyInterval(a, b)).toBe(want));

  it.each([
    ['0800', '0930', '1h 30m'],
    ['0800', '1000', '2h'],
    ['0800', '0800', '0m'],
    ['0800', '0845', '45m'],
  ])('timeInterval(%s, %s)', (a, b, want) => expect(timeInterval(a, b)).toBe(want));

  const st = (key: string, date: string, time = '1000', patientId = '1') =>
    ({ key, date, time, patientId, patientName: '', patientBirthDate: '', series: [{ key: `${key}-s`, imageIds: ['x'] }], reports: [] }) as unknown as StudyGroup;

  it('tags an older study of the same patient and flags cells of another patient', () => {
    const old = st('old', '20230105');
    const recent = st('new', '20240305');
    const sameDay = st('am', '20240305', '0800');
    const other = st('other', '20250101', '1000', '2');
    const studies = [recent, old, sameDay, other];
    expect(priorLabel('old-s', studies)).toBe('PRIOR · 05/01/2023 (1y 2m)');
    expect(priorLabel('am-s', studies)).toBe('PRIOR · 05/03/2024 08:00 (2h)');
    expect(priorLabel('new-s', studies)).toBeNull();
    expect(priorLabel('other-s', studies)).toBeNull();
    const cells = [{ series: recent.series[0] }, { series: other.series[0] }, { series: null }];
    expect(otherPatientFlags(cells, 0, studies)).toEqual([false, true, false]);
  });
});
