import { describe, expect, it } from 'vitest';
import type { StudyRecord } from '../app/downloadQueue';
import type { StudyGroup } from '../viewer/records';
import { listedRows, listHeader, middleIndex, modalityCounts, studyRows } from '../studybar/studyRows';

const rec = (studyUid: string, date: string, modality: string, description = '', time = '', accession = ''): StudyRecord => ({
  studyUid,
  date,
  time,
  modality,
  description,
  accession,
  patientName: '',
  patientSex: '',
  patientAge: '',
});

const opened = (key: string, date: string, time = '', modality = 'CT'): StudyGroup => ({
  key,
  date,
  time,
  description: `open ${key}`,
  patientName: '',
  patientId: '1',
  patientSex: '',
  patientAge: '',
  patientBirthDate: '',
  series: [{ key: `${key}-s`, number: 1, description: '', modality, thickness: 1, imageIds: ['a', 'b', 'c'] }],
  reports: [],
});

describe('studyRows', () => {
  it('merges an opened PACS study into its row and sorts newest first, equal keys stable', () => {
    const rows = studyRows(
      [rec('1.1', '20240101', 'CT', 'old'), rec('1.2', '20250315', 'CT', 'same A'), rec('1.3', '20250315', 'MR', 'same B')],
      [opened('1.1', '20240101'), opened('9.9', '20250401', '0830')],
    );
    expect(rows.map((r) => r.key)).toEqual(['9.9', '1.2', '1.3', '1.1']);
    expect(rows[3].study?.key).toBe('1.1');
    expect(rows[3].pacs?.studyUid).toBe('1.1');
    expect(rows[0]).toMatchObject({ modality: 'CT', accession: '', description: 'open 9.9' });
  });

  it('orders by time within a day, times padded and stripped of non-digits', () => {
    const rows = studyRows([rec('a', '20250101', 'CT', '', '09'), rec('b', '20250101', 'CT', '', '10:15'), rec('c', '20250101', 'CT', '', '093000.5')], []);
    expect(rows.map((r) => r.key)).toEqual(['b', 'c', 'a']);
  });
});

describe('filter and search', () => {
  const rows = studyRows(
    [
      rec('1', '20251031', 'CT', 'CT Chest', '', 'ACC77'),
      rec('2', '20251002', 'CT', 'CT Brain'),
      rec('3', '20250315', 'CT', 'CT chest follow-up'),
      rec('4', '20241231', 'MR', 'MR Knee'),
      rec('5', '20231231', '', 'scan'),
    ],
    [],
  );

  it('counts modalities largest first, empty as "?"', () => {
    expect(modalityCounts(rows)).toEqual([
      { modality: 'CT', count: 3 },
      { modality: 'MR', count: 1 },
      { modality: '?', count: 1 },
    ]);
  });

  it.each([
    ['', [], ['1', '2', '3', '4', '5']],
    ['2568', [], ['1', '2', '3']],
    ['2025', [], ['1', '2', '3']],
    ['10/2568', [], ['1', '2']],
    ['15/3/2568', [], ['3']],
    ['15/03/2568', [], ['3']],
    ['3/2568', [], ['3']],
    ['31/10/2568 chest', [], ['1']],
    ['  CHEST  ', [], ['1', '3']],
    ['acc77', [], ['1']],
    ['20241231', [], ['4']],
    ['2567', [], ['4']],
    ['chest knee', [], []],
    ['', ['CT', 'MR'], ['1', '2', '3', '4']],
    ['', ['?'], ['5']],
    ['', ['US'], ['1', '2', '3', '4', '5']],
    ['brain', ['MR'], []],
  ])('%j with %j', (query, modalities, want) => {
    expect(listedRows(rows, new Set(modalities), query).map((r) => r.key)).toEqual(want);
  });

  it('headers and the thumbnail middle', () => {
    expect(listHeader(2, 5, true)).toBe('2 จาก 5 การตรวจ');
    expect(listHeader(5, 5, false)).toBe('5 การตรวจ');
    expect([1, 2, 3, 4, 10].map(middleIndex)).toEqual([0, 0, 1, 1, 4]);
  });
});
