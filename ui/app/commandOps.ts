// The viewer's commands on the active cell: the left-button tool and the sync
// toggles. Every command reports its outcome as the window's status message.
import { getPrefs } from '../chrome/prefs';
import { sendLinkMessage } from './links';
import { selectTool as selectGroupTool, setSyncFlags } from './viewports';
import type { SyncFlags, ViewerState } from './viewerState';

export type CommandOps = ReturnType<typeof makeCommandOps>;

export function makeCommandOps(s: ViewerState) {
  const selectTool = (id: string, _follower = false, _quiet = false) => {
    selectGroupTool(id);
  };

  const applySync = (flags: SyncFlags, send: boolean) => {
    s.setSync(flags);
    setSyncFlags(flags);
    if (send) sendLinkMessage({ type: 'sync', ...flags });
  };

  // Close All gives the left button its default tool again.
  s.afterCloseAll.add(() => selectTool(getPrefs().left, true, true));

  return { selectTool, applySync };
}
