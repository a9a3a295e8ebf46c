// The ASPECTS panel over the viewer: the physician picks the hemisphere and
// clicks the regions with hypoattenuation on the diagram; the panel keeps the
// score and makes the summary image on request.
import './clinical.css';
import { useMemo, useState, type MouseEvent } from 'react';
import { useEscapeClose } from '../chrome/useEscapeClose';
import { aspectsDiagram, aspectsScore, isRegionCode, markedLine, type Side } from './aspects';

export interface AspectsPanelProps {
  onClose(): void;
  onStrokeWindow(): void;
  onSummary(side: Side, marked: ReadonlySet<string>): Promise<unknown>;
  /** Its stacking layer among the stage's panels. */
  layer?: number;
}

const SUMMARY_TITLE = 'ภาพใหม่: ภาพในช่องที่เลือก + คะแนน + แผนภาพ + ข้อความว่าโปรแกรมสร้าง · อยู่ในการตรวจนี้ ส่ง PACS หรือ Export ได้';

export function AspectsPanel({ onClose, onStrokeWindow, onSummary, layer }: AspectsPanelProps) {
  const [side, setSide] = useState<Side | null>(null);
  const [marked, setMarked] = useState<ReadonlySet<string>>(() => new Set());
  const [busy, setBusy] = useState(false);

  useEscapeClose(onClose);

  const svg = useMemo(() => aspectsDiagram(side, marked), [side, marked]);

  const onDiagramClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!side) return;
    const code = (e.target as Element).closest?.('[data-region]')?.getAttribute('data-region') ?? '';
    if (!isRegionCode(code)) return;
    setMarked((m) => {
      const next = new Set(m);
      if (next.has(code)) next.delete(code);
      else next.add(code);
      return next;
    });
  };

  const summary = () => {
    if (!side || busy) return;
    setBusy(true);
    void Promise.resolve()
      .then(() => onSummary(side, marked))
      .catch(() => undefined)
      .finally(() => setBusy(false));
  };

  return (
    <section className="side-panel tags-panel aspects-panel" aria-label="ASPECTS" style={{ zIndex: layer }}>
      <header>
        <span>
          <b>ASPECTS</b> · CT สมองไม่ฉีดสี (MCA)
        </span>
        <button type="button" title="ปิด (Esc)" aria-label="ปิด" onClick={onClose}>
          ✕
        </button>
      </header>
      <div role="radiogroup" aria-label="ซีกที่ประเมิน" className="aspects-side">
        <span>ซีกที่ประเมิน</span>
        {(['R', 'L'] as const).map((s) => (
          <label key={s}>
            <input type="radio" name="aspects-side" value={s} checked={side === s} onChange={() => setSide(s)} />
            {s === 'R' ? 'ซีกขวาของผู้ป่วย (R)' : 'ซีกซ้ายของผู้ป่วย (L)'}
          </label>
        ))}
      </div>
      <div className={side ? 'aspects-diagram' : 'aspects-diagram unset'} onClick={onDiagramClick} dangerouslySetInnerHTML={{ __html: svg }} />
      <p className="aspects-score">
        {side ? (
          <>
            {`ASPECTS = ${aspectsScore(marked)}`} <span className="dim">/ 10</span>
          </>
        ) : (
          <span className="dim">เลือกซีกที่จะประเมินก่อน</span>
        )}
      </p>
      <p className="aspects-marked">{markedLine(side, marked)}</p>
      <div className="aspects-buttons">
        <button type="button" title="W 40 / L 40 ช่วยให้เห็นเนื้อสมองที่จางลงชัดขึ้น" onClick={onStrokeWindow}>
          W/L Stroke
        </button>
        <button type="button" disabled={marked.size === 0} onClick={() => setMarked(new Set())}>
          ล้าง
        </button>
        <button type="button" className="primary" title={SUMMARY_TITLE} disabled={busy || !side} onClick={summary}>
          {busy ? 'กำลังสร้าง…' : 'สร้างภาพสรุป'}
        </button>
      </div>
      <p className="aspects-note">
        หัก 1 คะแนนต่อบริเวณที่เห็น hypoattenuation (เนื้อสมองจางลง หรือแยก grey–white ไม่ได้) · บวมอย่างเดียวโดยไม่จางไม่หัก · ดูทั้งระดับ basal ganglia และเหนือขึ้นไป ·
        <b> โปรแกรมไม่ได้ตรวจหาเอง แพทย์เป็นผู้ประเมิน</b>
      </p>
    </section>
  );
}
