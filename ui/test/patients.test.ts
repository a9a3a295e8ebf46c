import { describe, expect, it } from 'vitest';
import { findConflict, loadStatus, patientGroups, patientIdText, patientQuestion, sortRegistered, type LoadSummary } from '../app/patients';
import type { InstanceRecord } from '../viewer/records';
import { series, study } from './viewer-fixtures';

const rec = (sopUID: string, studyUID: string): InstanceRecord => ({
  sopUID,
  imageIds: [`clv:${sopUID}`],
  instanceNumber: 1,
  studyUID,
  studyDate: '',
  studyTime: '',
  studyDescription: '',
  seriesUID: 's',
  seriesNumber: 1,
  seriesDescription: '',
  sliceThickness: 0,
  modality: 'CT',
  patientName: '',
  patientId: '',
  patientSex: '',
  patientAge: '',
  patientBirthDate: '',
});

const ctx = { hns: new Map<string, string>(), together: new Map<string, string>() };
const mine = study('A', '20240101', [series('a1', 'CT', 3)], { patientName: 'สมชาย ใจดี', patientId: '000123', patientBirthDate: '19700102' });

describe('sorting a load', () => {
  it('counts not-images, duplicates and already loaded UIDs; collects new studies', () => {
    const s = sortRegistered([null, 'duplicate', rec('1', 'S1'), rec('2', 'S2'), rec('old', 'S0')], (sop) => sop === 'old');
    expect([s.notImages, s.duplicates, s.instances.length]).toEqual([1, 2, 2]);
    expect([...s.newStudies]).toEqual(['S1', 'S2']);
  });
});

describe('patients and the question', () => {
  it('no conflict for the same patient (zeros dropped) or an empty window', () => {
    const again = study('B', '20240201', [], { patientId: '123', patientBirthDate: '19700102' });
    const groups = patientGroups([mine, again], ctx);
    expect(findConflict(groups, [mine], new Set(['B']))).toBeNull();
    expect(findConflict(patientGroups([again], ctx), [], new Set(['B']))).toBeNull();
  });

  it('another patient: the question with its exact lines', () => {
    const other = study('C', '20240301', [], { patientName: 'DOE^JANE', patientId: '999', patientBirthDate: '19851231' });
    const groups = patientGroups([mine, other], ctx);
    const c = findConflict(groups, [mine], new Set(['C']))!;
    expect(c.theirs).toHaveLength(1);
    expect(patientQuestion(c, false)).toBe(
      [
        'ไฟล์ที่เปิดเป็นของคนไข้อีกคน (HN หรือชื่อไม่ตรงกัน)',
        '',
        'เปิดอยู่: สมชาย ใจดี · HN 000123 · เกิด 02/01/1970',
        'เปิดใหม่: DOE^JANE · HN 999 · เกิด 31/12/1985',
        '⚠ วันเกิดไม่ตรงกัน',
        '',
        'ถ้าแน่ใจว่าเป็นคนเดียวกัน เช่น CD จาก รพ. อื่น เลือก “เปิดเทียบกัน” (ยังมีป้ายแดงเตือน)',
      ].join('\n'),
    );
    expect(patientQuestion(c, true)).toContain('เปิดใหม่: ซ่อนชื่อ · HN •••••');
  });

  it.each([
    [{ patientName: 'นางสาว สมหญิง ดี', patientId: '555', patientBirthDate: '19900101' }, { patientName: 'ดี^สมหญิง', patientId: '777', patientBirthDate: '19900101' }, 'ไฟล์ที่เปิดมี HN ไม่ตรงกัน แต่ชื่อและวันเกิดตรงกัน'],
    [{ patientName: 'X', patientId: '0555', patientBirthDate: '19900101' }, { patientName: 'Y', patientId: '555', patientBirthDate: '19900102' }, 'ไฟล์ที่เปิดมี HN ตรงกัน แต่วันเกิดไม่ตรงกัน'],
  ])('first line for %j vs %j', (a, b, head) => {
    const sa = study('A', '20240101', [], a);
    const sb = study('B', '20240101', [], b);
    const c = findConflict(patientGroups([sa, sb], ctx), [sa], new Set(['B']))!;
    expect(patientQuestion(c, false).split('\n')[0]).toBe(head);
  });

  it('together groups and PACS HNs join studies into one patient', () => {
    const other = study('C', '20240301', [], { patientId: '999' });
    expect(patientGroups([mine, other], { hns: ctx.hns, together: new Map([['A', 'g'], ['C', 'g']]) })).toHaveLength(1);
    expect(patientGroups([mine, other], { hns: new Map([['A', '1'], ['C', '1']]), together: new Map() })).toHaveLength(1);
  });

  it('patient-ID text', () => {
    expect(patientIdText([mine, study('x', '', [], { patientId: ' 0042 ' }), study('y', '', [], { patientId: '000' })])).toBe('0,123,42');
  });
});

describe('load status', () => {
  const base: LoadSummary = { unloadedPrevious: false, otherPatients: 0, truncated: false, nothingNew: false, duplicates: 0, notImages: 0, failed: 0, problems: [], restored: 0, received: false };
  it('joins the parts in order', () => {
    expect(loadStatus({ ...base, nothingNew: true, duplicates: 12 })).toBe('ไม่พบภาพ DICOM ใหม่ · ข้าม 12 ภาพที่เปิดอยู่แล้ว');
    expect(loadStatus({ ...base, unloadedPrevious: true, notImages: 2, failed: 1, problems: ['ไฟล์เสีย'] })).toBe(
      'ปิดภาพของคนไข้คนก่อนแล้ว · ข้าม 2 ไฟล์ที่ไม่ใช่ภาพ · อ่านไม่ได้ 1 ไฟล์ · ไฟล์เสีย',
    );
    expect(loadStatus({ ...base, nothingNew: true, nothingThere: true })).toBe('โฟลเดอร์ว่าง ไม่มีไฟล์ให้เปิด: ลองเลือกโฟลเดอร์อื่น');
  });
});
