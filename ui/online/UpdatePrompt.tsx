// The update prompt: a modal alert over the whole window offering a newer
// version. While it is open nothing behind it takes a click, a focus or a key.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { AppIcon } from '../chrome/AppIcon';
import { downloadPercent, isBusy, releaseNoteItems, updateDateText, updateInfoOf, type UpdateInfo, type UpdateService, type UpdateState } from './updates';

export function useUpdateState(service: UpdateService): UpdateState {
  return useSyncExternalStore(service.subscribe, () => service.state);
}

function StateLine({ state }: { state: UpdateState }) {
  switch (state.kind) {
    case 'found':
      return (
        <p className="update-prompt-state settings-note" aria-live="polite">
          กดอัปเดตแล้วโปรแกรมจะปิดและเปิดใหม่เอง ภาพที่เปิดอยู่ทุกหน้าต่างจะปิดไป (เส้นวัดที่บันทึกไว้ยังอยู่)
          <br />
          กด ไว้ทีหลัง: แจ้งอีกครั้งเมื่อเปิดโปรแกรมครั้งหน้า · อัปเดตเองได้ตลอดที่ Settings › อัปเดต
        </p>
      );
    case 'checking':
      return (
        <p className="update-prompt-state" aria-live="polite">
          กำลังเช็กอัปเดต…
        </p>
      );
    case 'downloading': {
      const p = downloadPercent(state.done, state.total);
      return (
        <div className="update-prompt-state" aria-live="polite">
          <p>
            {p === 100
              ? 'ดาวน์โหลดเสร็จ กำลังติดตั้ง… โปรแกรมจะปิดแล้วเปิดใหม่เอง'
              : `กำลังดาวน์โหลดเวอร์ชัน ${state.info.version}…${p === null ? '' : ` ${p}%`}`}
          </p>
          {state.total ? <progress max={state.total} value={state.done} /> : <progress />}
          <p className="settings-note">อย่าเพิ่งปิดโปรแกรม</p>
        </div>
      );
    }
    case 'installed':
      return (
        <p className="update-prompt-state" aria-live="polite">
          ติดตั้งเวอร์ชัน {state.info.version} แล้ว กำลังเปิดโปรแกรมใหม่…
        </p>
      );
    case 'error':
      return (
        <p className="update-prompt-state update-error" role="alert" aria-live="polite">
          อัปเดตไม่สำเร็จ: {state.message}
        </p>
      );
    default:
      return (
        <p className="update-prompt-state" aria-live="polite">
          เป็นเวอร์ชันล่าสุดแล้ว
        </p>
      );
  }
}

function Versions({ info }: { info: UpdateInfo }) {
  const date = updateDateText(info.date);
  const notes = releaseNoteItems(info.notes ?? '');
  return (
    <>
      <dl className="update-versions" id="update-prompt-versions">
        <dt>เวอร์ชันใหม่</dt>
        <dd className="new">{info.version}</dd>
        <dt>ที่ใช้อยู่</dt>
        <dd>{info.current}</dd>
        {date && (
          <>
            <dt>วันที่ออก</dt>
            <dd>{date}</dd>
          </>
        )}
      </dl>
      {info.notes && (
        <section className="update-whats-new" aria-label="มีอะไรใหม่">
          <h4>มีอะไรใหม่</h4>
          {notes.length > 0 && (
            <ul className="update-notes">
              {notes.map((n, i) => (
                <li key={i}>{n}</li>
              ))}
            </ul>
          )}
        </section>
      )}
    </>
  );
}

/** The primary action of a state, or null when it has none. */
function primaryOf(service: UpdateService, state: UpdateState): (() => void) | null {
  if (state.kind === 'found') return () => void service.installUpdate();
  if (state.kind === 'error') return () => void service.retryUpdate();
  if (state.kind === 'idle' || state.kind === 'latest') return service.closeUpdatePrompt;
  return null;
}

export function UpdatePrompt({ service }: { service: UpdateService }) {
  const state = useUpdateState(service);
  const card = useRef<HTMLDivElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const lastInfo = useRef<UpdateInfo | null>(null);
  const info = updateInfoOf(state) ?? lastInfo.current;
  lastInfo.current = info;
  const busy = isBusy(state);

  // Nothing behind the dialog can be clicked or focused while it is open.
  useEffect(() => {
    const root = document.getElementById('root');
    root?.setAttribute('inert', '');
    return () => root?.removeAttribute('inert');
  }, []);

  useEffect(() => primary.current?.focus(), [state.kind]);

  useEffect(() => {
    const buttons = () => [...(card.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? [])];
    const onKey = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      if (e.type !== 'keydown') return;
      const now = service.state;
      if (e.key === 'Escape') {
        e.preventDefault();
        if (!isBusy(now)) service.closeUpdatePrompt();
      } else if (e.key === 'Enter') {
        const list = buttons();
        if (list.includes(document.activeElement as HTMLButtonElement)) return;
        const act = primaryOf(service, now);
        if (act) {
          e.preventDefault();
          act();
        }
      } else if (e.key === 'Tab') {
        e.preventDefault();
        const list = buttons();
        if (!list.length) return;
        const at = list.indexOf(document.activeElement as HTMLButtonElement);
        const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
        list[next].focus();
      }
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey, true);
    };
  }, [service]);

  const act = primaryOf(service, state);
  const primaryLabel = state.kind === 'found' ? 'อัปเดตเลย' : state.kind === 'error' ? 'ลองอีกครั้ง' : 'ปิด';
  return createPortal(
    <div className="update-prompt-backdrop" onMouseDown={(e) => e.preventDefault()}>
      <div
        ref={card}
        className="modal update-prompt"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="update-prompt-title"
        aria-describedby="update-prompt-versions"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="update-prompt-head">
          <AppIcon size={44} />
          <div>
            <h3 id="update-prompt-title">มี Calvora เวอร์ชันใหม่</h3>
            <div className="sub">แนะนำให้อัปเดตเป็นเวอร์ชันล่าสุด</div>
          </div>
        </div>
        {info && <Versions info={info} />}
        <StateLine state={state} />
        {!busy && (
          <div className="update-prompt-actions">
            {state.kind !== 'idle' && state.kind !== 'latest' && (
              <button type="button" onClick={service.closeUpdatePrompt}>
                ไว้ทีหลัง
              </button>
            )}
            <button type="button" ref={primary} className="on update-primary" onClick={() => act?.()}>
              {primaryLabel}
            </button>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
