import { describe, expect, it } from 'vitest';
import { isInvalidFieldText, portOfText } from '../settings/fieldRules';
import { assignShortcut, currentLetter } from '../settings/shortcutLetters';
import { sideButtonTestText } from '../settings/sideButtonTest';
import { releaseNoteItems } from '../settings/UpdateTab';
import { TOOL_TABLE } from '../tools/toolTable';

const label = (id: string) => TOOL_TABLE.find((t) => t.id === id)!.label;

describe('shortcut letters', () => {
  it('Delete leaves a tool without a letter even against its default, and a reset brings it back', () => {
    const length = TOOL_TABLE.find((t) => t.id === 'length')!;
    expect(length.key).toBe('l');
    const change = assignShortcut(TOOL_TABLE, {}, 'length', 'Delete');
    expect(change.keys).toEqual({ length: '' });
    expect(change.message).toBe(`${label('length')}: ไม่มีปุ่มลัด`);
    expect(currentLetter(length, change.keys!)).toBe('');
    expect(currentLetter(length, {})).toBe('l');
  });

  it('a letter another tool has moves, naming that tool twice', () => {
    const holder = TOOL_TABLE.find((t) => t.key === 'w')!;
    const change = assignShortcut(TOOL_TABLE, {}, 'pan', 'KeyW');
    expect(change.keys).toEqual({ pan: 'w', [holder.id]: '' });
    expect(change.message).toBe(`W ย้ายมาจาก ${holder.label} (${holder.label} ไม่มีปุ่มลัดแล้ว)`);
  });

  it.each([
    ['KeyS', 'S ใช้ไม่ได้: เป็นปุ่มแถบบน'],
    ['KeyH', 'H ใช้ไม่ได้: เป็นปุ่มซ่อนชื่อ'],
    ['KeyV', 'V ใช้ไม่ได้: เป็นปุ่มพลิก'],
    ['Digit1', 'ใช้ได้เฉพาะตัวอักษร A–Z'],
    ['Semicolon', 'ใช้ได้เฉพาะตัวอักษร A–Z'],
  ])('%s changes nothing: %s', (code, message) => {
    expect(assignShortcut(TOOL_TABLE, { pan: 'q' }, 'pan', code)).toEqual({ message });
  });

  it('takes the physical key, so a Thai layout gives the same letter', () => {
    // On a Thai layout the Q key types "ๆ" but its code is still KeyQ.
    expect(assignShortcut(TOOL_TABLE, {}, 'pan', 'KeyQ').keys?.pan).toBe('q');
  });
});

describe('settings fields', () => {
  it.each([
    ['port', '99999', true],
    ['port', '0', true],
    ['port', '104', false],
    ['port', '', false],
    ['aet', 'PACS_MAIN', false],
    ['aet', 'A\\B', true],
    ['aet', 'SEVENTEEN_LETTERS', true],
    ['host', '10.0.0.20', false],
    ['host', 'pacs host', true],
  ] as const)('%s %j is marked invalid: %s', (rule, text, invalid) => {
    expect(isInvalidFieldText(rule, text)).toBe(invalid);
  });

  it('a port is saved as a number', () => {
    expect(portOfText('11112')).toBe(11112);
    expect(portOfText('1e3')).toBeNull();
  });
});

describe('side-button test line', () => {
  it.each([
    [{ kind: 'button', button: 3 }, 'ได้รับ: ปุ่ม Back (ปุ่มที่ 4 ของเมาส์) · ใช้ได้'],
    [{ kind: 'button', button: 4, key: true }, 'ได้รับ: ปุ่ม Forward (โปรแกรมของเมาส์ส่งมาเป็นปุ่มลัด Ctrl+]) · ใช้ได้ กดค้างแล้วลาก'],
    [{ kind: 'button', button: 1 }, 'ได้รับ: ปุ่มที่ 2 ของเมาส์ (โปรแกรมใช้เฉพาะ Back และ Forward)'],
    [{ kind: 'swipe', button: null }, 'ได้รับเป็นท่าปัดขึ้น/ลง ไม่ใช่ปุ่ม Back / Forward'],
  ] as const)('%j', (event, text) => {
    expect(sideButtonTestText(event)).toBe(text);
  });

  it('a tapped shortcut explains why it cannot be held', () => {
    expect(sideButtonTestText({ kind: 'button', button: 3, key: true, tap: true })).toMatch(/^ได้รับ: ปุ่ม Back แต่โปรแกรมของเมาส์ส่งมาเป็นปุ่มลัด Ctrl\+\[ แบบกดแล้วปล่อยทันที/);
    expect(sideButtonTestText(null)).toMatch(/^ยังไม่ได้รับ · กดปุ่มข้างของเมาส์ดูตอนนี้ · /);
  });
});

describe('release notes', () => {
  it('split at separators and lines, bullets and empty items dropped', () => {
    expect(releaseNoteItems('- faster MPR · • fixed RAR\n\n* new tool · ')).toEqual(['faster MPR', 'fixed RAR', 'new tool']);
  });
});
