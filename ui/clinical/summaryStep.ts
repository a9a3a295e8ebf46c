// The window's summary step: makes the generated summary image of a viewport
// and hands its Secondary Capture to the window's file intake like a loaded
// file, so it joins the open study as a new series that can be exported or
// sent like any other.
import { failureText } from '../chrome/bridge';
import type { OpeningOps } from '../app/openingOps';
import type { ViewerState } from '../app/viewerState';
import { makeSummaryImage, type SummaryStep } from './summaryImage';

export type { SummaryStep };

export function summaryDone(fileName: string, description: string): string {
  return `สร้างภาพสรุป ${fileName} แล้ว: อยู่ในแถบบน (series “${description}”) · Export หรือส่งเข้า PACS ได้`;
}

export function summaryFailed(reason: string): string {
  return `สร้างภาพสรุปไม่ได้: ${reason}`;
}

/** The step over one window's state and intake; answers whether the new series joined the window. */
export function makeSummaryStep(s: ViewerState, opening: OpeningOps): SummaryStep {
  return async (fileName, viewport, request) => {
    try {
      if (!viewport) throw new Error('no image');
      const made = await makeSummaryImage(viewport, request);
      const data = made.file.slice().buffer as ArrayBuffer;
      await opening.runLoad(async (add, progress) => {
        await add({ name: `${fileName}.dcm`, data });
        progress({ done: 1, total: 1 });
        return { failed: [], problems: [], truncated: false };
      }, {});
      if (!s.instances.has(made.sopInstanceUid)) throw new Error('not an image');
      s.setStatus(summaryDone(fileName, request.description));
      return true;
    } catch (e) {
      s.setStatus(summaryFailed(failureText(e)));
      return false;
    }
  };
}
