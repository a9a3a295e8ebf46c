import { describe, expect, it } from 'vitest';
import type { StudyRecord } from '../app/downloadQueue';
import { makeViewerState } from '../app/viewerState';
import type { StudyGroup } from '../viewer/records';
import { chooserEntry, collapsedLine, otherPatientMark, pacsNote, patientIdLine, patientNameLine, rowTooltip, shownPatient } from '../studybar/barText';
import { SERIES_NOT_HERE, screenPoint, takePartnerDrop } from '../studybar/partnerDrops';
import { followScroll } from '../studybar/SeriesStrip';
import { studyRows, thumbnailChoice } from '../studybar/studyRows';

const rec = (studyUid: string, patientName = ''): StudyRecord => ({
  studyUid,
  date: '20250315',
  time: '093000',
  modality: 'CT',
  description: 'CT CHEST',
  accession: 'A77',
  patientName,
  patientSex: 'F',
  patientAge: '040Y',
});

const study = (key: string, patientId: string, patientName: string): StudyGroup => ({
  key,
  date: '20250315',
  time: '',
  description: 'CHEST',
  patientName,
  patientId,
  patientSex: 'M',
  patientAge: '',
  patientBirthDate: '',
  series: [{ key: `${key}-s`, number: 3, description: 'AX', modality: 'CT', thickness: 1, imageIds: ['clv:1', 'clv:2', 'clv:3'] }],
  reports: [],
});

describe('thumbnailChoice', () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `pacs:${i}`);
  it.each([
    ['first draw takes the middle', null, ids(9), 'pacs:4', null],
    ['a shown image near the new middle stays, the middle follows', 'pacs:4', ids(13), 'pacs:4', 'pacs:6'],
    ['a shown image far from the new middle switches at once', 'pacs:0', ids(40), 'pacs:19', null],
    ['a shown image that left the list switches at once', 'clv:9', ids(5), 'pacs:2', null],
    ['one or two images show the first', null, ids(2), 'pacs:0', null],
  ])('%s', (_name, shown, list, now, later) => {
    expect(thumbnailChoice(shown, list)).toEqual({ now, later });
  });
});

describe('study bar texts', () => {
  const a = study('1.1', '0042', 'DOE^JANE');
  it('names the shown patient, masked in hide-name mode', () => {
    expect(patientNameLine(shownPatient([a], null, null), false)).toBe('DOE JANE');
    expect(patientNameLine(shownPatient([{ ...a, patientName: '' }], null, null), false)).toBe('HN 0042');
    expect(patientNameLine(shownPatient([], null, null), false)).toBe('(ไม่มีชื่อ)');
    expect(patientIdLine(shownPatient([a], null, null), true)).toBe('HN ••••• · M');
    const fromList = shownPatient([], null, { hn: '000000042', studies: [rec('9', ''), rec('8', 'LIST^NAME')] });
    expect([patientNameLine(fromList, false), patientIdLine(fromList, false)]).toEqual(['LIST NAME', 'HN 000000042 · F · 040Y']);
  });

  it('lists another patient in the chooser by name and HN, or by number when names are hidden', () => {
    const other = [study('2.1', '77', 'ROE^RICH'), study('2.2', '77', 'ROE^RICH')];
    expect(chooserEntry(other, 1, false)).toBe('ROE RICH · HN 77 · 2 การตรวจ');
    expect(chooserEntry(other, 1, true)).toBe('คนไข้อีกคน 1 · 2 การตรวจ');
    // Patients opened together are one entry naming each of them.
    const together = [study('3.1', '88', 'POE^PAT'), ...other];
    expect(chooserEntry(together, 1, false)).toBe('POE PAT · HN 88 / ROE RICH · HN 77 · 3 การตรวจ');
  });

  it('marks rows of another patient only while a study is shown', () => {
    const rows = studyRows([rec('5.5', 'ROE^RICH')], [a, study('1.2', '99', 'ROE^RICH')]);
    const pacsRow = rows.find((r) => r.key === '5.5')!;
    const foreign = rows.find((r) => r.key === '1.2')!;
    const own = rows.find((r) => r.key === '1.1')!;
    expect(otherPatientMark(own, [a], a, '000000042', false)).toBeNull();
    expect(otherPatientMark(foreign, [a], a, null, false)).toBe('⚠ ROE RICH');
    expect(otherPatientMark(foreign, [a], a, null, true)).toBe('⚠ คนละคนไข้');
    expect(otherPatientMark(pacsRow, [a], a, '000000042', false)).toBeNull();
    expect(otherPatientMark({ ...pacsRow, pacs: rec('5.5') }, [a], a, '000000077', false)).toBe('⚠ HN 000000077');
    expect(otherPatientMark(foreign, [], null, null, false)).toBeNull();
  });

  it('gives rows their tooltip and the collapsed bar its line', () => {
    const [row] = studyRows([rec('5.5')], []);
    expect(rowTooltip(row)).toBe('15/03/2025 · 09:30 · CT · CT CHEST\nAccession A77\nคลิก = เปิดในช่องที่เลือก · ลาก = วางในช่องไหนก็ได้');
    expect(collapsedLine(a)).toBe('15/03/2025 · CT · CHEST');
  });

  it('prefixes the PACS note with its HN when the shown study is someone else', () => {
    const empty = { hn: '000000077', loading: false, studies: [] };
    expect(pacsNote(empty, [], false)).toEqual({ text: 'ไม่พบการตรวจของ HN นี้', error: false });
    expect(pacsNote(empty, [a], false)).toEqual({ text: 'HN 000000077: ไม่พบการตรวจของ HN นี้', error: false });
    expect(pacsNote(empty, [a], true)?.text).toBe('ไม่พบการตรวจของ HN นี้');
    expect(pacsNote({ ...empty, hn: '42' }, [a], false)?.text).toBe('ไม่พบการตรวจของ HN นี้');
    expect(pacsNote({ ...empty, error: 'PACS ไม่ตอบ' }, [], false)).toEqual({ text: 'PACS ไม่ตอบ', error: true });
    expect(pacsNote({ ...empty, loading: true }, [], false)?.text).toBe('กำลังค้นหา…');
    expect(pacsNote({ ...empty, studies: [rec('1')] }, [], false)).toBeNull();
  });
});

describe('followScroll', () => {
  const r = (left: number, right: number) => ({ left, right }) as DOMRect;
  it.each([
    ['fully visible (1 px slack)', r(0, 500), r(100, 300), r(150, 501), 0],
    ['past the right edge: the item comes in', r(0, 500), r(100, 900), r(800, 880), 380],
    ['before the left edge: its study block comes in', r(0, 500), r(-300, 200), r(-200, -120), -300],
  ])('%s', (_n, strip, block, item, by) => {
    expect(followScroll(strip, block, item)).toBe(by);
  });
});

describe('drops from the other window', () => {
  it('takes only finite screen points', () => {
    expect(screenPoint({ x: 10, y: 20 })).toEqual({ x: 10, y: 20 });
    for (const bad of [null, 'x', { x: '1', y: 2 }, { x: NaN, y: 1 }, { x: 1 }]) expect(screenPoint(bad)).toBeNull();
  });

  it('a series this window lacks is told and changes no cell; a PACS drop names its study by UID only', async () => {
    const s = makeViewerState();
    const opened: StudyRecord[] = [];
    const pacs = { openPacsStudy: async (item: StudyRecord) => void opened.push(item) };
    await takePartnerDrop(s, pacs as never, { type: 'drop-series', series: 'nope', at: { x: 1, y: 1 } });
    expect(s.status).toBe(SERIES_NOT_HERE);
    expect(s.model.cells.every((c) => !c)).toBe(true);
    s.setPacsList({ hn: '1', loading: false, studies: [rec('7.7', 'FULL^RECORD')] });
    await takePartnerDrop(s, pacs as never, { type: 'drop-pacs', item: { studyUid: '7.7' }, at: { x: 1, y: 1 } });
    await takePartnerDrop(s, pacs as never, { type: 'drop-pacs', item: { studyUid: '0.0' }, at: { x: 1, y: 1 } });
    await takePartnerDrop(s, pacs as never, { type: 'drop-pacs', item: { studyUid: '7.7' }, at: 'nowhere' });
    expect(opened.map((o) => o.patientName)).toEqual(['FULL^RECORD']);
  });
});
