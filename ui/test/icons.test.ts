import { describe, expect, it } from 'vitest';
import { ICON_NAMES } from '../chrome/icons';
import { toolIcon } from '../chrome/ToolButton';
import { TOOL_TABLE } from '../tools/toolTable';

const ROLES: Record<string, string[]> = {
  opening: ['open-folder', 'open-files'],
  tools: ['scroll', 'wl', 'pan', 'zoom', 'loupe', 'length', 'autosize', 'angle', 'cobb', 'ctr', 'roi', 'probe', 'arrow', 'polygon', 'polyline', 'deviation', 'pencil', 'bleed', 'ref-cursor', 'more'],
  image: ['invert', 'rotate', 'flip', 'presets', 'reset', 'calibrate', 'delete', 'clear', 'play', 'pause', 'mpr'],
  layout: ['layout-1', 'layout-1x2', 'layout-2x1', 'layout-1x3', 'layout-2x2', 'layout-more', 'sync-scroll', 'sync-wl', 'ref-lines', 'close-all', 'sidebar'],
  other: ['tags', 'pacs', 'report', 'export', 'patient', 'patient-hidden', 'window-new', 'window-2', 'settings', 'feedback'],
};

describe('icon set', () => {
  it('draws exactly the 54 names of its roles', () => {
    const all = Object.values(ROLES).flat();
    expect(all).toHaveLength(54);
    expect([...ICON_NAMES].sort()).toEqual([...all].sort());
  });

  it('gives every tool of the table a drawn icon: its id, the loupe for magnify, ref-cursor for cursor', () => {
    for (const r of TOOL_TABLE) expect(ICON_NAMES).toContain(toolIcon(r.id));
    expect([toolIcon('magnify'), toolIcon('cursor'), toolIcon('length')]).toEqual(['loupe', 'ref-cursor', 'length']);
  });
});
