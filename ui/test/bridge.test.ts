import { describe, expect, it } from 'vitest';
import { failureText, inDesktopShell } from '../chrome/bridge';

describe('bridge outside the shell', () => {
  it('is not in the desktop shell', () => {
    expect(inDesktopShell).toBe(false);
  });
  it.each([
    ['text', 'เปิดไม่ได้', 'เปิดไม่ได้'],
    ['error', new Error('x'), 'x'],
    ['object', { message: 'y' }, 'y'],
    ['other', 42, '42'],
  ])('failureText of %s', (_n, v, want) => {
    expect(failureText(v)).toBe(want);
  });
});
