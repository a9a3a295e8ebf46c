// The RECIST 1.1 worksheet under the image stage: five target lesions with
// their baseline and current values (typed, or taken from a measurement line
// that stays linked), the sums and responses, and the English summary to
// paste into the report.
import './clinical.css';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { copyTextToClipboard } from '../app/saveFiles';
import { shortcutLabel } from '../app/useWindowCommands';
import { failureText } from '../chrome/bridge';
import {
  RESPONSE_NAMES,
  NON_TARGET_TEXTS,
  SMALL_MM,
  badgeText,
  cellName,
  emptyLesion,
  emptySheet,
  formatDicomDay,
  formatMm,
  formatPercent,
  isEmptyLesion,
  linkedCell,
  nextFollowUp,
  parseTypedMm,
  summarize,
  summaryText,
  tenths,
  withLesion,
  withMeasure,
  withStatus,
  type Measure,
  type NonTarget,
  type Note,
  type Row,
  type Lesion,
  type Summary,
} from './recist';
import { NO_LINE, chooseAnnotation, dateOf, linkIdOf, readSize } from './recistLinks';
import { useRecistSheet } from './useRecistSheet';

export interface RecistPanelProps {
  patientKey: string;
  hidden: boolean;
  onNote(text: string): void;
  onBadge(badge: string | null): void;
  onClose(): void;
}

const SITES = ['Liver', 'Lung R', 'Lung L', 'Lymph node', 'Adrenal', 'Kidney', 'Pancreas', 'Spleen', 'Peritoneum', 'Pleura', 'Bone (soft tissue)', 'Brain', 'Breast', 'Soft tissue'];
const ARM_MS = 3000;
const ROW_NAME: Record<Row, string> = { base: 'baseline', now: 'ครั้งนี้' };
/** No site and no values: dimmed. */
const unused = (l: Lesion) => !l.site.trim() && !l.base && !l.now;

/** Buttons that discard data act on a second press within 3 s; one armed at a time. */
function useArming() {
  const [armed, setArmed] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const press = (id: string, act: () => void) => {
    if (timer.current) clearTimeout(timer.current);
    if (armed === id) {
      setArmed(null);
      act();
      return;
    }
    setArmed(id);
    timer.current = setTimeout(() => setArmed(null), ARM_MS);
  };
  return { armed, press };
}

function ValueField({ m, row, base, onCommit, title }: { m?: Measure; row: Row; base?: Measure; onCommit(text: string): void; title: string }) {
  const shown = m ? m.mm.toFixed(1) : '';
  const [edit, setEdit] = useState<string | null>(null);
  const dropped = useRef(false);
  return (
    <input
      className={m?.uid ? 'recist-value linked' : 'recist-value'}
      data-row={row}
      placeholder="mm"
      inputMode="decimal"
      title={title}
      value={edit ?? shown}
      data-base={base ? '1' : undefined}
      onFocus={() => {
        dropped.current = false;
        setEdit(shown);
      }}
      onChange={(e) => setEdit(e.currentTarget.value)}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        if (e.key === 'Escape') {
          dropped.current = true;
          e.currentTarget.blur();
        }
      }}
      onBlur={() => {
        if (!dropped.current && edit !== null && edit !== shown) onCommit(edit);
        setEdit(null);
      }}
    />
  );
}

function valueTitle(m: Measure | undefined, row: Row, base: Measure | undefined): string {
  if (!m) return 'พิมพ์ขนาด (mm) หรือกด ⊕ เพื่อใช้เส้นที่วัดบนภาพ';
  let t = formatMm(m.mm);
  if (row === 'now' && base && base.mm !== 0 && !m.note) t += ` · ${formatPercent(((tenths(m.mm) - tenths(base.mm)) / tenths(base.mm)) * 100)} จาก baseline`;
  t += m.date ? ` · การตรวจ ${formatDicomDay(m.date)}` : m.uid ? '' : ' · พิมพ์เอง';
  if (m.note === 'small') t += ' · เล็กเกินวัด';
  if (m.note === 'gone') t += ' · หายไป';
  return t;
}

function responseClass(r: Summary['overall']): string {
  if (r === 'CR' || r === 'PR') return 'recist-response good';
  if (r === 'SD') return 'recist-response stable';
  if (r === 'PD') return 'recist-response bad';
  return 'recist-response';
}

export function RecistPanel({ patientKey, hidden, onNote, onBadge, onClose }: RecistPanelProps) {
  const { sheet, change, current, rereadLesion } = useRecistSheet(patientKey, onNote);
  const summary = summarize(sheet);
  const { armed, press } = useArming();

  const badge = badgeText(summary);
  useEffect(() => onBadge(badge), [badge]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => onBadge(null), []); // eslint-disable-line react-hooks/exhaustive-deps

  const take = (i: number, row: Row) => {
    const s = current.current;
    const a = chooseAnnotation();
    if (!a) return onNote(NO_LINE);
    const uid = linkIdOf(a);
    const linked = linkedCell(s, uid);
    if (linked && (linked.lesion !== i || linked.row !== row)) {
      return onNote(`เส้นนี้เป็น ${cellName(linked.lesion, linked.row)} อยู่แล้ว: วัดเส้นใหม่ หรือคลิกเลือกเส้นอื่นก่อนกด ⊕`);
    }
    const node = s.lesions[i].node;
    const size = readSize(a, node);
    if ('error' in size) return onNote(size.error);
    const date = dateOf(a.metadata?.referencedImageId ?? '');
    change((x) => withMeasure(x, i, row, { mm: size.mm, ...(date ? { date } : {}), uid }));
    onNote(`T${i + 1} ${ROW_NAME[row]} = ${formatMm(size.mm)}${date ? ` (การตรวจ ${formatDicomDay(date)})` : ''}${node ? ' · node: short axis' : ''}`);
  };

  const typed = (i: number, row: Row, text: string) => {
    const v = parseTypedMm(text);
    if (v === null) return;
    change((x) => withMeasure(x, i, row, v === 'clear' ? undefined : { mm: v }));
  };

  const status = (i: number, value: '' | Note) => change((x) => withMeasure(x, i, 'now', withStatus(x.lesions[i].now, value)));

  const toggleNode = (i: number) =>
    change((x) => rereadLesion(withLesion(x, i, (l) => ({ ...l, node: !l.node })), i));

  const copy = async () => {
    try {
      await copyTextToClipboard(summaryText(current.current, summarize(current.current)));
      onNote(`คัดลอก RECIST แล้ว: วาง (${shortcutLabel('V')}) ในรายงานได้`);
    } catch (e) {
      onNote(`คัดลอกไม่ได้: ${failureText(e)}`);
    }
  };

  const followUp = () => {
    const s = summarize(current.current);
    if (s.nowSum === null) return;
    const sum = s.nowSum;
    change((x) => nextFollowUp(x, sum), { keepLabels: true });
    onNote(`เก็บผลรวม ${formatMm(sum)} ไว้เป็นครั้งก่อน (ใช้หา nadir) · baseline เดิมยังอยู่ · วัดครั้งใหม่ในแถว "ครั้งนี้"`);
  };

  const hasAnyNow = sheet.lesions.some((l) => l.now);
  const hasSite = sheet.lesions.some((l) => l.site.trim());
  const clearAllDisabled = summary.baseSum === null && !hasAnyNow && !sheet.history.length && !hasSite;
  const last = sheet.history[sheet.history.length - 1];
  const changeClass =
    summary.target === 'PD' ? 'recist-change bad' : summary.fromBase !== null && summary.fromBase <= -30 + 1e-9 ? 'recist-change good' : 'recist-change';

  const valueRow = (row: Row) => (
    <>
      <div className="recist-rowhead">{row === 'base' ? 'Baseline' : 'ครั้งนี้'}</div>
      {sheet.lesions.map((l, i) => {
        const m = l[row];
        return (
          <div key={i} className={unused(l) ? 'recist-cell unused' : 'recist-cell'} data-lesion={i + 1}>
            <ValueField m={m} row={row} base={l.base} title={valueTitle(m, row, l.base)} onCommit={(t) => typed(i, row, t)} />
            <button
              type="button"
              className="recist-take"
              title={`ใช้เส้นที่วัดบนภาพ: เส้นที่คลิกเลือกไว้ หรือเส้นล่าสุด (Length / Auto size)${l.node ? ' · node ใช้แกนสั้น' : ''}`}
              onClick={() => take(i, row)}
            >
              ⊕
            </button>
            {row === 'now' && (
              <select className="recist-status" value={m?.note ?? ''} onChange={(e) => status(i, e.currentTarget.value as '' | Note)}>
                <option value="">วัดได้</option>
                <option value="small">{`เล็กเกินวัด (${SMALL_MM} mm)`}</option>
                <option value="gone">หายไป (0 mm)</option>
              </select>
            )}
          </div>
        );
      })}
      <div className="recist-sum" data-row={row}>
        <b>{row === 'base' ? (summary.baseSum === null ? '—' : formatMm(summary.baseSum)) : summary.nowSum === null ? '—' : formatMm(summary.nowSum)}</b>
        {row === 'now' && summary.fromBase !== null && (
          <span className={changeClass} title="เทียบ baseline (PR เมื่อลดลง ≥ 30%)">
            {formatPercent(summary.fromBase)}
          </span>
        )}
        {row === 'now' && sheet.history.length > 0 && (
          <span className="recist-nadir" title="เทียบ nadir (PD เมื่อเพิ่ม ≥ 20% และ ≥ 5 mm)">
            {`nadir ${summary.fromNadir === null ? '—' : formatPercent(summary.fromNadir)}`}
          </span>
        )}
      </div>
    </>
  );

  return (
    <section className="recist recist-panel" aria-label="RECIST" hidden={hidden}>
      <div className="recist-main">
        <div className="recist-grid">
          <div className="recist-title" title="RECIST 1.1: target ≤ 5 รอยโรค (≤ 2 ต่ออวัยวะ) · non-nodal วัดแนวยาวที่สุด ≥ 10 mm · node วัด short axis ≥ 15 mm">
            RECIST
            <small>1.1</small>
          </div>
          {sheet.lesions.map((l, i) => (
            <div key={i} className={unused(l) ? 'recist-head unused' : 'recist-head'} data-lesion={i + 1}>
              <span className="recist-t">{`T${i + 1}`}</span>
              <input
                className="recist-site"
                placeholder="อวัยวะ"
                list="recist-sites"
                value={l.site}
                onChange={(e) => {
                  const site = e.currentTarget.value;
                  change((x) => withLesion(x, i, (y) => ({ ...y, site })));
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === 'Escape') e.currentTarget.blur();
                }}
              />
              <button
                type="button"
                className={l.node ? 'recist-node on' : 'recist-node'}
                aria-pressed={l.node}
                title="Lymph node: ใช้ short axis (target ต้อง ≥ 15 mm · CR เมื่อ < 10 mm) · Auto size ให้ค่าแกนสั้นเอง"
                onClick={() => toggleNode(i)}
              >
                LN
              </button>
              <button
                type="button"
                className={armed === `clear${i}` ? 'recist-clear armed' : 'recist-clear'}
                title={armed === `clear${i}` ? 'กดอีกครั้งเพื่อล้าง' : `ล้าง T${i + 1}`}
                disabled={isEmptyLesion(l)}
                onClick={() => press(`clear${i}`, () => change((x) => withLesion(x, i, () => emptyLesion())))}
              >
                {armed === `clear${i}` ? '?' : '✕'}
              </button>
            </div>
          ))}
          <div className="recist-sumhead">
            Sum
            <button type="button" title="ซ่อน (ค่ายังอยู่ · กด RECIST ที่แถบล่างเพื่อเปิดอีกครั้ง)" onClick={onClose}>
              ▾
            </button>
          </div>
          {valueRow('base')}
          {valueRow('now')}
        </div>
        <div className="recist-side">
          <label className="recist-nontarget" title="Non-target lesions (รวม node 10–15 mm และรอยโรคที่วัดไม่ได้)">
            Non-target
            <select
              value={sheet.nonTarget}
              onChange={(e) => {
                const nonTarget = e.currentTarget.value as NonTarget;
                change((x) => ({ ...x, nonTarget }));
              }}
            >
              {(Object.keys(NON_TARGET_TEXTS) as NonTarget[]).map((k) => (
                <option key={k} value={k}>
                  {NON_TARGET_TEXTS[k]}
                </option>
              ))}
            </select>
          </label>
          <label className={sheet.newLesion ? 'recist-new on' : 'recist-new'} title="มีรอยโรคใหม่ที่ชัดเจน = PD">
            <input
              type="checkbox"
              checked={sheet.newLesion}
              onChange={(e) => {
                const newLesion = e.currentTarget.checked;
                change((x) => ({ ...x, newLesion }));
              }}
            />
            New lesion
          </label>
          <div
            className={responseClass(summary.overall)}
            title={summary.overall ? `${RESPONSE_NAMES[summary.overall]} · target: ${summary.target ?? '—'}` : 'ใส่ค่าครั้งนี้ครบทุกรอยโรคเพื่อดูผล'}
          >
            {summary.overall ?? (summary.baseSum !== null ? 'baseline' : '—')}
          </div>
          <div className="recist-actions">
            <button type="button" title="คัดลอกสรุปเป็นข้อความภาษาอังกฤษ ไว้วางในรายงาน" disabled={summary.baseSum === null} onClick={() => void copy()}>
              Copy
            </button>
            <button
              type="button"
              className={armed === 'follow' ? 'armed' : undefined}
              title="เริ่ม follow-up ครั้งต่อไป: เก็บผลรวมครั้งนี้ไว้หา nadir แล้วล้างแถว “ครั้งนี้” (baseline คงเดิม)"
              disabled={summary.nowSum === null}
              onClick={() => press('follow', followUp)}
            >
              {armed === 'follow' ? 'ยืนยัน?' : 'Follow-up ใหม่'}
            </button>
            <button
              type="button"
              className={armed === 'all' ? 'armed' : undefined}
              title="ล้างทั้งหมดของคนไข้นี้ (รวมประวัติ nadir)"
              disabled={clearAllDisabled}
              onClick={() => press('all', () => change(() => emptySheet()))}
            >
              {armed === 'all' ? 'ล้างหมด?' : 'ล้าง'}
            </button>
          </div>
          {last && (
            <div className="recist-history" title={sheet.history.map((h) => `${h.date ? formatDicomDay(h.date) : '?'}: ${formatMm(h.sum)}`).join('\n')}>
              {`ครั้งก่อน ${last.date ? formatDicomDay(last.date) : '?'} ${formatMm(last.sum)} · nadir ${summary.nadir === null ? '—' : formatMm(summary.nadir)}`}
            </div>
          )}
        </div>
      </div>
      {summary.warnings.length > 0 && <div className="recist-warnings">{summary.warnings.map((w) => `⚠ ${w}`).join(' · ')}</div>}
      <datalist id="recist-sites">
        {SITES.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
    </section>
  );
}

