import { beforeAll, describe, expect, it, vi } from 'vitest';

// A shared local storage and the storage events another window's write would send.
const store = new Map<string, string>();
let storageListener: ((e: { key: string | null }) => void) | null = null;
beforeAll(() => {
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (store.get('__full')) throw new Error('QuotaExceededError');
      store.set(k, v);
    },
    removeItem: (k: string) => store.delete(k),
  });
  vi.stubGlobal('window', {
    addEventListener: (type: string, fn: (e: { key: string | null }) => void) => {
      if (type === 'storage') storageListener = fn;
    },
  });
});

async function prefsModule() {
  return import('../chrome/prefs');
}

describe('parsePrefs field by field', () => {
  const cases: Array<[string, unknown, (p: import('../chrome/prefs').Prefs) => unknown, unknown]> = [
    ['left "length" is no left-button tool', { left: 'length' }, (p) => p.left, 'scroll'],
    ['right "scroll" is no drag tool', { right: 'scroll' }, (p) => p.right, 'zoom'],
    ['good mouse values stay', { middle: 'pan', back: 'none', forward: 'wl' }, (p) => [p.middle, p.back, p.forward], ['pan', 'none', 'wl']],
    [
      'keys keep only one lower-case letter or empty',
      { keys: { length: 'L', angle: 'ab', ctr: '', zoom: 'z', bad: 5 } },
      (p) => p.keys,
      { ctr: '', zoom: 'z' },
    ],
    ['ownAet empty', { pacs: { ownAet: '' } }, (p) => p.pacs.ownAet, 'CALVORA'],
    ['ownAet spaces', { pacs: { ownAet: '   ' } }, (p) => p.pacs.ownAet, 'CALVORA'],
    ['ownAet with backslash', { pacs: { ownAet: 'A\\B' } }, (p) => p.pacs.ownAet, 'CALVORA'],
    ['ownAet of 17', { pacs: { ownAet: 'ABCDEFGHIJKLMNOPQ' } }, (p) => p.pacs.ownAet, 'CALVORA'],
    ['ownAet good', { pacs: { ownAet: 'WS 01' } }, (p) => p.pacs.ownAet, 'WS 01'],
    ['node port as text', { pacs: { node: { port: '104' } } }, (p) => p.pacs.node.port, 104],
    ['node port 0', { pacs: { node: { port: 0 } } }, (p) => p.pacs.node.port, 104],
    ['node port 65536', { pacs: { node: { port: 65536 } } }, (p) => p.pacs.node.port, 104],
    ['node port good', { pacs: { node: { port: 4242 } } }, (p) => p.pacs.node.port, 4242],
    ['ownPort 70000', { pacs: { ownPort: 70000 } }, (p) => p.pacs.ownPort, 11112],
    ['gateway with slash', { pacs: { gateway: 'pacs.local/ev' } }, (p) => p.pacs.gateway, ''],
    ['gateway with scheme', { pacs: { gateway: 'http://pacs.local' } }, (p) => p.pacs.gateway, ''],
    ['gateway good', { pacs: { gateway: '10.0.0.5:8080' } }, (p) => p.pacs.gateway, '10.0.0.5:8080'],
    ['source in capitals', { pacs: { source: 'DICOM' } }, (p) => p.pacs.source, 'gateway'],
    ['retrieve move', { pacs: { node: { retrieve: 'move' } } }, (p) => p.pacs.node.retrieve, 'move'],
    ['receive must be exactly true', { pacs: { receive: 'yes' } }, (p) => p.pacs.receive, false],
    ['autoUpdate text', { autoUpdate: 'false' }, (p) => p.autoUpdate, true],
    ['autoUpdate 0', { autoUpdate: 0 }, (p) => p.autoUpdate, true],
    ['autoUpdate null', { autoUpdate: null }, (p) => p.autoUpdate, true],
    ['autoUpdate false', { autoUpdate: false }, (p) => p.autoUpdate, false],
    ['pacs not an object', { pacs: [1] }, (p) => p.pacs.node.aet, ''],
  ];
  it.each(cases)('%s', async (_n, stored, read, want) => {
    const { parsePrefs } = await prefsModule();
    expect(read(parsePrefs(JSON.stringify(stored)))).toEqual(want);
  });

  it.each(['{not json', '[1,2]', '"text"', 'null'])('damaged text %j gives the defaults', async (text) => {
    const { parsePrefs, defaultPrefs } = await prefsModule();
    expect(parsePrefs(text)).toEqual(defaultPrefs());
  });

  it('keeps the key order of the record', async () => {
    const { parsePrefs } = await prefsModule();
    const p = parsePrefs('{}');
    expect(Object.keys(p)).toEqual(['left', 'right', 'middle', 'back', 'forward', 'keys', 'pacs', 'autoUpdate']);
    expect(Object.keys(p.pacs)).toEqual(['source', 'gateway', 'node', 'ownAet', 'ownPort', 'receive']);
    expect(Object.keys(p.pacs.node)).toEqual(['aet', 'host', 'port', 'retrieve']);
  });
});

describe('the store', () => {
  it('loads damaged storage as defaults, overwrites it on change, and follows other windows', async () => {
    store.set('clv.prefs', '{damaged');
    vi.resetModules();
    const m = await prefsModule();
    expect(m.getPrefs()).toEqual(m.defaultPrefs());
    const first = m.getPrefs();
    expect(m.getPrefs()).toBe(first);

    const heard = vi.fn();
    const off = m.subscribePrefs(heard);
    m.setPrefs({ right: 'pan' });
    expect(JSON.parse(store.get('clv.prefs')!).right).toBe('pan');
    expect(heard).toHaveBeenCalledTimes(1);
    expect(m.getPrefs()).not.toBe(first);

    // Another window writes; this one hears the storage event and reloads.
    store.set('clv.prefs', JSON.stringify({ ...m.getPrefs(), middle: 'zoom', left: 'bogus' }));
    storageListener!({ key: 'clv.prefs' });
    expect(m.getPrefs().middle).toBe('zoom');
    expect(m.getPrefs().left).toBe('scroll');
    expect(heard).toHaveBeenCalledTimes(2);

    m.resetPrefs('mouse');
    expect(m.getPrefs()).toMatchObject(m.MOUSE_DEFAULTS);
    m.setPrefs({ keys: { length: 'x' } });
    m.resetPrefs('keys');
    expect(m.getPrefs().keys).toEqual({});
    off();
  });

  it('keeps a change in this window when the storage is full', async () => {
    const m = await prefsModule();
    store.set('__full', '1');
    m.setPrefs({ autoUpdate: false });
    store.delete('__full');
    expect(m.getPrefs().autoUpdate).toBe(false);
  });
});
