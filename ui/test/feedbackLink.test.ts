import { afterEach, describe, expect, it } from 'vitest';
import { checkOtherWindows, setPatientMatcher, takeFeedbackMessage, type OpenPatient } from '../app/feedbackLink';
import { listenLinkMessages, setLinkTransport, type LinkMessage } from '../app/links';

/** Delivers every envelope to every listener at once, as the event system does. */
function bus() {
  const handlers = new Set<(e: unknown) => void>();
  setLinkTransport({
    post: (e: LinkMessage) => queueMicrotask(() => handlers.forEach((h) => h(structuredClone(e)))),
    subscribe: (h) => {
      handlers.add(h);
      return () => handlers.delete(h);
    },
  });
}

/** A window of another set holding these patients, answering checks as the page does. */
function window(id: string, pair: number, patients: OpenPatient[]) {
  return listenLinkMessages((m) => takeFeedbackMessage(m, () => patients), id, pair);
}

const somchai: OpenPatient = { patientName: 'SOMCHAI^JAIDEE', patientId: '123456', patientBirthDate: '19700101' };

afterEach(() => {
  setLinkTransport(null);
  setPatientMatcher(null);
});

describe('feedback check across windows', () => {
  it('answers with the first finding of a window that holds the patient, whatever its set', async () => {
    bus();
    setPatientMatcher((text, patients) => {
      const p = patients.find((x) => text.includes(x.patientId));
      return p ? { what: 'HN' } : null;
    });
    const asker = listenLinkMessages((m) => takeFeedbackMessage(m, () => []), 'asker', 0);
    const others = [window('w1', 1, []), window('w2', 2, [somchai]), window('w3', 0, [somchai])];
    expect(await checkOtherWindows('ภาพของ HN 123456 ไม่ขึ้น', 200)).toEqual({ what: 'HN' });
    [asker, ...others].forEach((l) => l.stop());
  });

  it('counts silence as no mention after the wait', async () => {
    bus();
    setPatientMatcher(() => null);
    const asker = listenLinkMessages((m) => takeFeedbackMessage(m, () => []), 'asker', 0);
    const other = window('w1', 0, [somchai]);
    const started = Date.now();
    expect(await checkOtherWindows('โปรแกรมช้า', 80)).toBeNull();
    expect(Date.now() - started).toBeGreaterThanOrEqual(70);
    asker.stop();
    other.stop();
  });

  it('carries the matched word of a name, and a window without the matcher answers nothing', async () => {
    bus();
    const asker = listenLinkMessages((m) => takeFeedbackMessage(m, () => []), 'asker', 0);
    const other = window('w1', 0, [somchai]);
    expect(await checkOtherWindows('SOMCHAI', 60)).toBeNull();
    setPatientMatcher((text) => (text.includes('SOMCHAI') ? { what: 'ชื่อ', word: 'SOMCHAI' } : null));
    expect(await checkOtherWindows('คุณ SOMCHAI', 200)).toEqual({ what: 'ชื่อ', word: 'SOMCHAI' });
    asker.stop();
    other.stop();
  });
});
