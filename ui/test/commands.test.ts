import { describe, expect, it } from 'vitest';
import { parseLengthMm } from '../app/commandOps';
import { keyboardMapEnabled, windowShortcut } from '../app/useWindowCommands';

describe('calibration answer', () => {
  it.each([
    ['25,5', 25.5],
    ['25', 25],
    [' 0.5 ', 0.5],
    ['abc', null],
    ['0', null],
    ['-3', null],
    ['', null],
    ['1e3', null],
  ])('%j reads as %j', (text, mm) => {
    expect(parseLengthMm(text)).toBe(mm);
  });
});

describe('window shortcuts', () => {
  const key = (o: Partial<KeyboardEvent>) => ({ metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, code: '', key: '', ...o });
  it.each([
    [key({ metaKey: true, code: 'KeyN' }), true, 'new'],
    [key({ metaKey: true, shiftKey: true, code: 'KeyN' }), true, 'second'],
    [key({ ctrlKey: true, code: 'KeyN' }), true, null],
    [key({ metaKey: true, ctrlKey: true, code: 'KeyN' }), true, null],
    [key({ ctrlKey: true, code: 'KeyN' }), false, 'new'],
    [key({ ctrlKey: true, shiftKey: true, code: 'KeyN', key: 'N' }), false, 'second'],
    [key({ ctrlKey: true, altKey: true, code: 'KeyN' }), false, null],
    [key({ ctrlKey: true, code: 'Comma', key: ',' }), false, 'settings'],
    [key({ metaKey: true, code: 'Comma', key: ',' }), true, null],
    [key({ code: 'KeyN' }), false, null],
  ])('%o on a Mac=%s is %s', (e, mac, which) => {
    expect(windowShortcut(e, mac)).toBe(which);
  });
});

describe('keyboard map', () => {
  const ui = { windowDialog: null, contextMenu: null, settings: null, feedbackOpen: false, privacyOpen: false, movieProgress: null, mprPreload: null };
  it('is off while any dialog, menu or long task holds the window', () => {
    expect(keyboardMapEnabled(ui as never, false)).toBe(true);
    expect(keyboardMapEnabled(ui as never, true)).toBe(false);
    for (const [k, v] of Object.entries({ windowDialog: {}, contextMenu: {}, settings: 'mouse', feedbackOpen: true, privacyOpen: true, movieProgress: {}, mprPreload: {} })) {
      expect(keyboardMapEnabled({ ...ui, [k]: v } as never, false)).toBe(false);
    }
  });
});
