import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { matchText, sentWithText } from '../online/FeedbackDialog';
import { answerFeedbackQuestion, askOtherWindows, type OthersDeps } from '../online/otherWindows';
import { birthDateSpellings, longNumbers, nameWords, patientMatch, type OpenPatient } from '../online/patientMatch';
import type { WindowMessage } from '../app/links';

const patient = (over: Partial<OpenPatient>): OpenPatient => ({ patientName: '', patientId: '', patientBirthDate: '', ...over });

describe('patientMatch', () => {
  const hn = [patient({ patientId: '0001234567' })];
  it.each([
    ['HN 1234567', 'HN'],
    ['เลข 001234567 ครับ', 'HN'],
    ['1234-567', 'HN'],
    ['123 4567', 'HN'],
    ['12345678', null],
    ['91234567', null],
  ])('hospital number 0001234567 in %j', (text, what) => expect(patientMatch(text, hn)?.what ?? null).toBe(what));

  it('a hospital number of fewer than 4 characters is not looked for', () => {
    expect(patientMatch('bed 123 today', [patient({ patientId: '00123' })])).toBeNull();
    expect(patientMatch('id ab12cd here', [patient({ patientId: 'AB-12CD' })])).toEqual({ what: 'HN' });
  });

  const born = [patient({ patientBirthDate: '19850315' })];
  it.each([
    ['15/03/1985', 'วันเกิด'],
    ['15-3-1985', 'วันเกิด'],
    ['15.03.2528', 'วันเกิด'],
    ['1985 03 15', 'วันเกิด'],
    ['15032528', 'วันเกิด'],
    ['19850315', 'วันเกิด'],
    ['๑๕/๐๓/๒๕๒๘', 'วันเกิด'],
    ['150385', null],
    ['115/03/1985', null],
  ])('birth date 19850315 written %j', (text, what) => expect(patientMatch(text, born)?.what ?? null).toBe(what));

  it('spellings keep only separated forms and 8-digit ones', () => {
    const forms = birthDateSpellings('25690105');
    expect(forms).toContain('05012569');
    expect(forms).not.toContain('512569');
    expect(birthDateSpellings('1985031')).toEqual([]);
  });

  it.each([
    ['SMITH^JOHN', 'the patient john came back', { what: 'ชื่อ', word: 'john' }],
    ['SMITH^JOHN', 'johnson syndrome', null],
    ['SMITH^JOHN', 'Dr. Smith-Jones', { what: 'ชื่อ', word: 'smith' }],
    ['SMITH^JOHN', 'blacksmiths', null],
    ['นายสมชาย ใจดี', 'คุณสมชายมาตรวจ', { what: 'ชื่อ', word: 'สมชาย' }],
    ['นายสมชาย ใจดี', 'คนไข้ใจดีมาก', { what: 'ชื่อ', word: 'ใจดี' }],
    ['MR^LI^JO', 'mr li jo', null],
  ])('name %j in %j', (name, text, match) => expect(patientMatch(text, [patient({ patientName: name })])).toEqual(match));

  it('name words drop titles, stop words, short and numeric words', () => {
    expect(nameWords('นางสาวมาลี^ด.ญ.นิด=MRS^O\'BRIEN-SMITH (12345)')).toEqual(['มาลี', 'นิด', "o'brien-smith", 'brien', 'smith']);
  });

  it('long numbers: runs of 5 digits or more, one space or dash allowed between digits', () => {
    expect(longNumbers('โทร 081-234-5678 หรือ 081-234-5678, ห้อง 1234, รหัส ๑๒๓๔๕')).toEqual(['081-234-5678', '12345']);
  });
});

describe('asking the other windows', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** Windows answering the question as the page does, each after its own delay (null: never). */
  function bus(labels: string[] | null, windows: Record<string, { patients: OpenPatient[]; delay: number | null }>): OthersDeps {
    let handler: ((m: WindowMessage) => void) | null = null;
    return {
      otherLabels: async () => labels,
      listen: (h) => {
        handler = h;
        return () => (handler = null);
      },
      send: (q) => {
        for (const [label, w] of Object.entries(windows)) {
          if (w.delay === null) continue;
          setTimeout(() => answerFeedbackQuestion(q, w.patients, label, (a) => handler?.(a)), w.delay);
        }
      },
      waitMs: 5000,
    };
  }
  const busy = { patients: [], delay: null };
  const clear = (delay: number) => ({ patients: [patient({ patientName: 'OTHER^PERSON' })], delay });

  it.each([
    ['every window answers without a match', ['second', 'p1'], { second: clear(10), p1: clear(1200) }, { kind: 'clear' }, 1200],
    ['a window busy loading answers late but within the wait', ['second'], { second: clear(4000) }, { kind: 'clear' }, 4000],
    ['a window that never answers blocks', ['second', 'p1'], { second: clear(10), p1: busy }, { kind: 'silent' }, 5000],
    [
      'a match ends the wait at once',
      ['second', 'p1'],
      { second: { patients: [patient({ patientName: 'DOE^JANE' })], delay: 700 }, p1: busy },
      { kind: 'match', match: { what: 'ชื่อ', word: 'jane' } },
      700,
    ],
    ['no other window: clear at once', [], {}, { kind: 'clear' }, 0],
  ])('%s', async (_name, labels, windows, answer, at) => {
    let got: unknown = null;
    const start = Date.now();
    let when = -1;
    void askOtherWindows('jane says hello', bus(labels, windows)).then((a) => {
      got = a;
      when = Date.now() - start;
    });
    await vi.advanceTimersByTimeAsync(6000);
    expect(got).toEqual(answer);
    expect(when).toBe(at);
  });

  it('the back end not answering the window list counts as silent', async () => {
    const deps = { ...bus([], {}), otherLabels: () => Promise.reject('x') };
    await expect(askOtherWindows('x', deps)).resolves.toEqual({ kind: 'silent' });
  });
});

describe('feedback texts', () => {
  it('alerts and the note', () => {
    expect(matchText({ what: 'HN' }, false)).toBe('ข้อความนี้มีHNของคนไข้ที่เปิดอยู่ ลบออกก่อนจึงจะส่งได้');
    expect(matchText({ what: 'ชื่อ', word: 'john' }, true)).toBe('ข้อความนี้มีชื่อของคนไข้ที่เปิดอยู่ในหน้าต่างอื่น (คำว่า “john”) ลบออกก่อนจึงจะส่งได้');
    expect(sentWithText('1.4.5', 'mac-x64')).toBe('ส่งเฉพาะที่เห็นในหน้านี้ กับเวอร์ชัน 1.4.5 และระบบ Mac (Intel)');
    expect(sentWithText(undefined, 'linux-x64')).toBe('ส่งเฉพาะที่เห็นในหน้านี้ กับเวอร์ชัน ของโปรแกรม และระบบ Linux');
    expect(sentWithText(undefined, 'beos-x86')).toBe('ส่งเฉพาะที่เห็นในหน้านี้ กับเวอร์ชัน ของโปรแกรม และชนิดของเครื่อง');
  });
});
