import { describe, expect, it } from 'vitest';
import { EULA_KEY, readEulaAccepted, recordEulaAccepted } from '../chrome/eula';

const storage = (value: string | null) => ({ getItem: (k: string) => (k === EULA_KEY ? value : null) });
const throwing = {
  getItem: () => {
    throw new Error('storage unavailable');
  },
  setItem: () => {
    throw new Error('quota');
  },
};

describe('agreement acceptance', () => {
  it.each([
    ['1.2', true],
    ['1.1', false],
    ['1.2 ', false],
    ['true', false],
    [null, false],
  ])('stored %j counts as accepted: %s', (value, accepted) => {
    expect(readEulaAccepted(storage(value))).toBe(accepted);
  });

  it('an unreadable storage shows the gate and an unwritable one is ignored', () => {
    expect(readEulaAccepted(throwing)).toBe(false);
    expect(() => recordEulaAccepted(throwing)).not.toThrow();
  });
});
