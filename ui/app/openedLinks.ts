// What the desktop handed over to this window: file paths are opened, and of
// the links only the last one is followed (search its HN, open its study).
import { hnForSearchBox, splitOpened, type DeepLink } from './deepLinks';
import { countUsage } from './viewerHooks';
import type { ViewerOps } from './viewerOps';
import type { ViewerState } from './viewerState';

export const LINK_STUDY_MISSING = 'ไม่พบการตรวจที่ลิงก์ระบุใน PACS · เลือกจากรายการแทน';

export async function followLink(s: ViewerState, ops: ViewerOps, link: DeepLink): Promise<void> {
  countUsage('open.link');
  s.setHnText(hnForSearchBox(link.hn));
  await ops.pacs.searchPacs(link.hn);
  if (!link.study) return;
  const list = s.pacsList;
  if (!list || list.loading || list.error || list.hn !== link.hn.padStart(9, '0')) return;
  const item = list.studies.find((st) => st.studyUid === link.study);
  if (item) await ops.pacs.openPacsStudy(item);
  else s.setStatus(LINK_STUDY_MISSING);
}

export function takeOpenedTexts(s: ViewerState, ops: ViewerOps, texts: readonly string[]): void {
  const { paths, links } = splitOpened(texts);
  if (paths.length) {
    countUsage('open.system');
    ops.opening.openPaths(paths);
  }
  const last = links[links.length - 1];
  if (last) void followLink(s, ops, last);
}
