import { beforeAll, describe, expect, it, vi } from 'vitest';

// The shell's bridge, recording every command the page calls.
const calls: [string, Record<string, unknown>][] = [];
beforeAll(async () => {
  vi.stubGlobal('window', {
    __CLV_IPC__: {
      label: 'main',
      invoke: async (name: string, args: Record<string, unknown>) => {
        calls.push([name, args]);
        return name.endsWith('_series') ? { date: '20240101', series: [] } : name.endsWith('_image') ? new ArrayBuffer(0) : [];
      },
    },
    addEventListener: () => {},
  });
  // cornerstone3D comes with the module: a slow first import.
  await import('../app/pacs');
}, 60_000);

const pacs = () => import('../app/pacs');
const prefs = () => import('../chrome/prefs');

const request = { studyUid: '1.2', seriesUid: '1.2.3', sopUid: '1.2.3.4', date: '20240101' };

describe('PACS source choice', () => {
  it('dicom with an incomplete node still goes to the gateway', async () => {
    const { setPrefs, getPrefs } = await prefs();
    const p = await pacs();
    setPrefs({ pacs: { ...getPrefs().pacs, source: 'dicom', gateway: 'gw.local', node: { aet: 'PACS', host: '', port: 104, retrieve: 'get' } } });
    expect(p.pacs_node()).toBeNull();
    expect(p.configured_node()).toBeNull();
    calls.length = 0;
    await p.search_studies('123');
    await p.load_series_list('1.2');
    expect(calls).toEqual([
      ['pacs_studies', { gateway: 'gw.local', hn: '123' }],
      ['pacs_series', { gateway: 'gw.local', studyUid: '1.2' }],
    ]);
  });

  it('a set node: the dimse commands; the gateway choice keeps it for sending only', async () => {
    const { setPrefs, getPrefs } = await prefs();
    const p = await pacs();
    const node = { aet: 'PACS', host: '10.0.0.9', port: 11112, retrieve: 'move' as const };
    setPrefs({ pacs: { ...getPrefs().pacs, source: 'dicom', node, ownAet: 'ME' } });
    calls.length = 0;
    await p.search_studies('7');
    const n = p.pacs_node();
    await p.fetch_pacs_image({ ...request, node: n });
    setPrefs({ pacs: { ...getPrefs().pacs, source: 'gateway', gateway: 'gw2' } });
    expect(p.pacs_node()).toBeNull();
    expect(p.configured_node()).toEqual({ ...node, ownAet: 'ME' });
    // A request made under the node keeps it; one without reads the gateway now.
    await p.fetch_pacs_image({ ...request, node: n });
    await p.fetch_pacs_image({ ...request, node: null });
    expect(calls).toEqual([
      ['dimse_studies', { node: { ...node, ownAet: 'ME' }, hn: '7' }],
      ['dimse_image', { node: { ...node, ownAet: 'ME' }, studyUid: '1.2', seriesUid: '1.2.3', sopUid: '1.2.3.4' }],
      ['dimse_image', { node: { ...node, ownAet: 'ME' }, studyUid: '1.2', seriesUid: '1.2.3', sopUid: '1.2.3.4' }],
      ['pacs_image', { gateway: 'gw2', ...request }],
    ]);
  });
});
