// The feedback dialog: a kind, a text and an optional contact, sent to the
// maker only when neither this window nor any other window shows a patient
// the text mentions.
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { failureText } from '../chrome/bridge';
import { longNumbers, patientMatch, type OpenPatient, type PatientMatch } from './patientMatch';
import type { OthersAnswer } from './otherWindows';
import { updatePromptOpen } from './updates';
import { useEscapeFirst } from './useEscapeFirst';
import { platformNames, usageStats, useStatsStatus } from './usageStats';

export type FeedbackKind = 'problem' | 'idea' | 'other';
export const KINDS: [FeedbackKind, string][] = [
  ['problem', 'พบปัญหา'],
  ['idea', 'อยากให้มี'],
  ['other', 'อื่น ๆ'],
];
export const TEXT_LIMIT = 2000;
export const CONTACT_LIMIT = 100;

/** What the user typed and did not send, kept while the page lives. */
const unsentFeedback: { kind: FeedbackKind; text: string; contact: string } = { kind: 'problem', text: '', contact: '' };

export interface FeedbackProps {
  patients(): OpenPatient[];
  elsewhere(text: string): Promise<OthersAnswer>;
  onPrivacy?(): void;
  onClose(): void;
}

type Shown = { match: PatientMatch; elsewhere: boolean } | null;

/** The alert for a match: where it was found and which word. */
export function matchText(m: PatientMatch, elsewhere: boolean): string {
  return `ข้อความนี้มี${m.what}ของคนไข้ที่เปิดอยู่${elsewhere ? 'ในหน้าต่างอื่น' : ''}${m.word ? ` (คำว่า “${m.word}”)` : ''} ลบออกก่อนจึงจะส่งได้`;
}

/** The note on what goes with the message. */
export function sentWithText(version: string | undefined, platform: string | undefined): string {
  const v = version ? version : 'ของโปรแกรม';
  const name = platform ? platformNames[platform] : undefined;
  return `ส่งเฉพาะที่เห็นในหน้านี้ กับเวอร์ชัน ${v}${name ? ` และระบบ ${name}` : ' และชนิดของเครื่อง'}`;
}

/** Escape belongs to the update prompt and the privacy notice while either is shown. */
function escapeTakenElsewhere(): boolean {
  return updatePromptOpen() || !!document.querySelector('.privacy-card');
}

export function FeedbackDialog({ patients, elsewhere, onPrivacy, onClose }: FeedbackProps) {
  const status = useStatsStatus();
  const [kind, setKind] = useState<FeedbackKind>(unsentFeedback.kind);
  const [text, setText] = useState(unsentFeedback.text);
  const [contact, setContact] = useState(unsentFeedback.contact);
  const [confirmed, setConfirmed] = useState(false);
  const [other, setOther] = useState<PatientMatch | null>(null);
  const [silent, setSilent] = useState(false);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [reference, setReference] = useState<string | null>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (reference === null) Object.assign(unsentFeedback, { kind, text, contact });
  }, [kind, text, contact, reference]);
  useEffect(() => textRef.current?.focus(), []);
  useEffect(() => {
    if (reference !== null) closeRef.current?.focus();
  }, [reference]);
  // After a failed send the text field takes the focus, once sending has
  // ended (a field still disabled refuses it), in the same frame as the alert.
  useLayoutEffect(() => {
    if (failure !== null && !sending) textRef.current?.focus();
  }, [failure, sending]);

  const close = () => {
    if (!sending) onClose();
  };
  useEscapeFirst(() => {
    if (escapeTakenElsewhere() || sending) return false;
    onClose();
    return true;
  });

  const both = `${text}\n${contact}`;
  const local = text.trim() || contact.trim() ? patientMatch(both, patients()) : null;
  const numbers = longNumbers(text);
  const canSend = text.trim() !== '' && !local && !other && (numbers.length === 0 || confirmed) && !sending;
  const shown: Shown = local ? { match: local, elsewhere: false } : other ? { match: other, elsewhere: true } : null;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canSend || patientMatch(both, patients())) return;
    setSending(true);
    setFailure(null);
    try {
      const answer = await elsewhere(both);
      if (answer.kind === 'match') {
        setOther(answer.match);
        return;
      }
      if (answer.kind === 'silent') {
        setSilent(true);
        return;
      }
      const ref = await usageStats.sendFeedback(kind, text.trim(), contact.trim());
      Object.assign(unsentFeedback, { kind: 'problem', text: '', contact: '' });
      setReference(ref);
    } catch (err) {
      setFailure(failureText(err));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={close}>
      <form className="modal feedback" role="dialog" aria-label="ส่งความเห็น" onMouseDown={(e) => e.stopPropagation()} onSubmit={(e) => void submit(e)}>
        <h3>ส่งความเห็นถึงผู้พัฒนา</h3>
        {reference !== null ? (
          <>
            <p role="status">
              ส่งแล้ว ขอบคุณครับ
              {reference && (
                <>
                  {' · เลขอ้างอิง '}
                  <b className="selectable">{reference}</b>
                </>
              )}
            </p>
            <div className="modal-actions">
              <button type="button" ref={closeRef} onClick={onClose}>
                ปิด
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="feedback-kinds" role="radiogroup" aria-label="เรื่อง">
              {KINDS.map(([k, label]) => (
                <button key={k} type="button" role="radio" aria-checked={kind === k} className={kind === k ? 'on' : undefined} onClick={() => setKind(k)}>
                  {label}
                </button>
              ))}
            </div>
            <label>
              ข้อความ
              <textarea
                ref={textRef}
                rows={7}
                maxLength={TEXT_LIMIT}
                value={text}
                disabled={sending}
                aria-describedby="feedback-warn"
                onChange={(e) => {
                  setText(e.target.value);
                  setConfirmed(false);
                  setOther(null);
                  setSilent(false);
                }}
              />
            </label>
            <p className="feedback-warn" id="feedback-warn">
              ห้ามใส่ข้อมูลคนไข้: ชื่อ HN วันเกิด เลขบัตร หรือผลตรวจที่รู้ว่าเป็นใคร
            </p>
            <label>
              ติดต่อกลับ (ไม่ใส่ก็ได้)
              <input
                type="text"
                maxLength={CONTACT_LIMIT}
                spellCheck={false}
                autoComplete="off"
                placeholder="อีเมล หรือ LINE ID ของคุณ"
                value={contact}
                disabled={sending}
                onChange={(e) => {
                  setContact(e.target.value);
                  setOther(null);
                  setSilent(false);
                }}
              />
            </label>
            {shown ? (
              <p role="alert" className="feedback-alert">
                {matchText(shown.match, shown.elsewhere)}
              </p>
            ) : (
              numbers.length > 0 && (
                <label className="settings-check">
                  <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} />
                  <span>{`เลข ${numbers.join(', ')} ไม่ใช่ HN เลขบัตร หรือเบอร์โทรของคนไข้`}</span>
                </label>
              )
            )}
            {silent && (
              <p role="alert" className="feedback-alert">
                ตรวจหน้าต่างอื่นของโปรแกรมไม่ได้ (ยังไม่ตอบ) จึงยังไม่ได้ส่ง: รอสักครู่แล้วกดส่งอีกครั้ง
              </p>
            )}
            {failure !== null && (
              <p role="alert" className="feedback-alert">
                ส่งไม่ได้: {failure}
              </p>
            )}
            <p className="settings-note">
              {sentWithText(status?.version, status?.platform)} · ไม่ส่งภาพ และไม่ส่งชื่อเครื่องคอมพิวเตอร์ ·{' '}
              <button type="button" className="link" onClick={() => onPrivacy?.()}>
                ประกาศความเป็นส่วนตัว
              </button>
            </p>
            <div className="modal-actions">
              <button type="button" disabled={sending} onClick={onClose}>
                ยกเลิก
              </button>
              <button type="submit" className="on" disabled={!canSend}>
                {sending ? 'กำลังส่ง…' : 'ส่ง'}
              </button>
            </div>
          </>
        )}
      </form>
    </div>
  );
}
