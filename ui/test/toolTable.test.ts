import { afterEach, describe, expect, it } from 'vitest';
import { setPrefs } from '../chrome/prefs';
import { MEASUREMENT_TOOLS, TOOL_TABLE, toolKey, toolKeyLabel, toolRow, toolTitle } from '../tools/toolTable';

afterEach(() => setPrefs({ keys: {}, left: 'scroll' }));

describe('tool table', () => {
  it('ids and letters are unique, the last five are in More', () => {
    expect(new Set(TOOL_TABLE.map((r) => r.id)).size).toBe(TOOL_TABLE.length);
    const letters = TOOL_TABLE.map((r) => r.key).filter(Boolean);
    expect(new Set(letters).size).toBe(letters.length);
    expect(TOOL_TABLE.filter((r) => r.more).map((r) => r.id)).toEqual(['polygon', 'polyline', 'deviation', 'pencil', 'bleed']);
    expect(MEASUREMENT_TOOLS).toHaveLength(12);
  });

  it('default letters in the titles', () => {
    expect(toolTitle(toolRow('length')!)).toBe('วัดระยะ (L)');
    expect(toolKeyLabel('scroll')).toBe('Esc');
    expect(toolTitle(toolRow('scroll')!)).toBe(toolRow('scroll')!.title);
  });

  it('a user key moves the letter; an empty one removes it', () => {
    setPrefs({ keys: { length: 'k', angle: '' } });
    expect(toolKey('length')).toBe('k');
    expect(toolTitle(toolRow('length')!)).toBe('วัดระยะ (K)');
    expect(toolKeyLabel('angle')).toBe('');
    expect(toolTitle(toolRow('angle')!)).toBe('วัดมุม 3 จุด');
  });

  it('Esc follows the left preference', () => {
    setPrefs({ left: 'pan', keys: { pan: '' } });
    expect(toolKeyLabel('pan')).toBe('Esc');
    expect(toolKeyLabel('scroll')).toBe('');
  });
});
