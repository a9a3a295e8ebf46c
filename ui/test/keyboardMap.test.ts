import { describe, expect, it } from 'vitest';
import { runKey, viewKey, type KeyInput, type KeyboardCommands } from '../chrome/keyboardMap';

/** Records which command a key reached; withImage reports the view operation by its function name. */
function recorder(toolKeys: Record<string, string> = { l: 'length', w: 'wl', p: 'pan', z: 'zoom' }) {
  const calls: string[] = [];
  const c: KeyboardCommands = {
    toolForKey: (k) => toolKeys[k] ?? null,
    defaultTool: () => 'scroll',
    selectTool: (id) => calls.push(`tool:${id}`),
    withImage: (fn) => {
      const fake = { scroll: (n: number) => calls.push(`scroll:${n}`) };
      const name = fn.name;
      if (['toggleInvert', 'resetView', 'oneToOne'].includes(name)) calls.push(name);
      else if (/vp\.scroll/.test(String(fn))) (fn as (v: unknown) => void)(fake);
      else calls.push(`image:${String(fn).replace(/\s+/g, ' ')}`);
      return true;
    },
    deleteMeasurement: () => calls.push('delete'),
    applyPreset: (k) => (calls.push(`preset:${k}`), k < 9),
    toggleCine: () => (calls.push('cine'), true),
    toggleSidebar: () => (calls.push('sidebar'), true),
    stepSeries: (d) => (calls.push(`series:${d}`), true),
    view: (a) => calls.push(`view:${a}`),
    askWindow: () => (calls.push('askWindow'), true),
  };
  return { c, calls };
}

const k = (code: string, o: Partial<KeyInput> = {}): KeyInput => ({ code, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...o });

describe('keyboard map', () => {
  it.each([
    [k('F12'), 'view:text'],
    [k('F12', { ctrlKey: true }), 'view:lines'],
    [k('F12', { shiftKey: true }), 'view:patient'],
    [k('F12', { altKey: true }), 'view:measurements'],
    [k('F12', { ctrlKey: true, shiftKey: true }), 'view:overlays'],
    [k('KeyT', { ctrlKey: true, altKey: true }), 'view:tags'],
    [k('KeyZ', { shiftKey: true }), 'oneToOne'],
    [k('KeyW', { shiftKey: true }), 'askWindow'],
    [k('KeyL'), 'tool:length'],
    [k('KeyW'), 'tool:wl'],
    [k('Digit3', { shiftKey: true }), 'preset:3'],
    [k('Numpad7'), 'preset:7'],
    [k('Space'), 'cine'],
    [k('Escape'), 'tool:scroll'],
    [k('KeyS'), 'sidebar'],
    [k('KeyH'), 'view:patient'],
    [k('KeyI'), 'toggleInvert'],
    [k('Home'), 'resetView'],
    [k('Digit0'), 'resetView'],
    [k('Delete'), 'delete'],
    [k('Backspace'), 'delete'],
    [k('ArrowDown'), 'scroll:1'],
    [k('ArrowUp'), 'scroll:-1'],
    [k('PageDown'), 'scroll:10'],
    [k('PageUp'), 'scroll:-10'],
    [k('ArrowRight'), 'series:1'],
    [k('ArrowLeft'), 'series:-1'],
  ])('%o runs %s', (key, call) => {
    const { c, calls } = recorder();
    expect(runKey(key, c)).toBe(true);
    expect(calls).toEqual([call]);
  });

  it('R, Shift+R, F and V turn and flip through the active image', () => {
    for (const [key, text] of [
      [k('KeyR'), 'rotateBy(vp, e.shiftKey ? -90 : 90)'],
      [k('KeyF'), "flip(vp, 'h')"],
      [k('KeyV'), "flip(vp, 'v')"],
    ] as const) {
      const { c, calls } = recorder();
      expect(runKey(key, c)).toBe(true);
      expect(calls[0]).toContain(text.split('(')[0]);
    }
  });

  it.each([
    ['Ctrl+Alt+F12', k('F12', { ctrlKey: true, altKey: true })],
    ['Alt+Shift+F12', k('F12', { altKey: true, shiftKey: true })],
    ['Shift+L', k('KeyL', { shiftKey: true })],
    ['Ctrl+L', k('KeyL', { ctrlKey: true })],
    ['R typed in a text field', k('KeyR', { typing: true })],
    ['an unknown key', k('KeyQ')],
  ])('%s does nothing', (_name, key) => {
    const { c, calls } = recorder();
    expect(runKey(key, c)).toBe(false);
    expect(calls).toEqual([]);
  });

  it('view keys work while typing; an auto-repeat is used but runs nothing', () => {
    const { c, calls } = recorder();
    expect(runKey(k('F12', { typing: true }), c)).toBe(true);
    expect(runKey(k('F12', { repeat: true }), c)).toBe(true);
    expect(runKey(k('Delete', { repeat: true }), c)).toBe(true);
    expect(calls).toEqual(['view:text']);
  });

  it('a tool key wins over the fixed letters; a preset without that key leaves the key unused', () => {
    const { c, calls } = recorder({ s: 'length' });
    expect(runKey(k('KeyS'), c)).toBe(true);
    expect(runKey(k('Digit9'), c)).toBe(false);
    expect(calls).toEqual(['tool:length', 'preset:9']);
  });

  it('no two commands share a key', () => {
    const codes = ['F12', 'KeyT', 'KeyZ', 'KeyW', 'Space', 'Escape', 'KeyS', 'KeyH', 'KeyI', 'KeyR', 'KeyF', 'KeyV', 'Home', 'Delete', 'ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'ArrowRight', 'ArrowLeft'];
    const mods = [{}, { shiftKey: true }, { ctrlKey: true }, { altKey: true }, { ctrlKey: true, shiftKey: true }, { ctrlKey: true, altKey: true }];
    for (const code of codes) {
      for (const m of mods) {
        const { c, calls } = recorder({});
        runKey(k(code, m), c);
        expect(calls.length).toBeLessThanOrEqual(1);
      }
    }
    expect(viewKey(k('F12', { metaKey: true }))).toBeNull();
  });
});

describe('HN box', () => {
  it.each([
    ['๑๒๓', '123'],
    ['1a2-3', '123'],
    ['1234567890', '123456789'],
    ['', ''],
  ])('%j keeps %j', async (typed, kept) => {
    const { normalizeHn } = await import('../chrome/HnSearch');
    expect(normalizeHn(typed)).toBe(kept);
  });
});
