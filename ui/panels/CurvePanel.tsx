// The time-intensity curve panel: the chart and the table of ROI means.
import { useEscapeClose } from '../chrome/useEscapeClose';
import type { HostedProps } from '../app/viewerHooks';
import { curveValueText } from './curveMath';
import type { CurveResult } from './timeCurve';

const W = 380;
const H = 220;
const LEFT = 46;
const RIGHT = 14;
const TOP = 14;
const BOTTOM = 30;

function cut(label: string): string {
  return label.length > 12 ? `${label.slice(0, 11)}…` : label;
}

export function CurveChart({ curve }: { curve: CurveResult }) {
  const vals = curve.points.map((p) => p.value);
  const min = Math.min(...vals);
  const max = Math.max(...vals);
  const span = max - min || 1;
  const lo = min - 0.1 * span;
  const hi = max + 0.1 * span;
  const n = curve.points.length;
  const x = (i: number) => LEFT + (i * (W - LEFT - RIGHT)) / Math.max(1, n - 1);
  const y = (v: number) => TOP + ((hi - v) / (hi - lo)) * (H - TOP - BOTTOM);
  const k = Math.ceil(n / 8);
  const unit = curve.unit ? ` ${curve.unit}` : '';
  return (
    <svg viewBox={`0 0 ${W} ${H}`} width={W} height={H} role="img" aria-label="กราฟค่าเฉลี่ยตามเวลา">
      {[min, (min + max) / 2, max].map((g, i) => (
        <g key={i}>
          <line x1={LEFT} x2={W - RIGHT} y1={y(g)} y2={y(g)} stroke="#555" strokeWidth={0.5} />
          <text x={40} y={y(g) + 4} textAnchor="end" fontSize={10} fill="currentColor">
            {curveValueText(g)}
          </text>
        </g>
      ))}
      <polyline fill="none" stroke="#4fc3f7" strokeWidth={1.5} points={curve.points.map((p, i) => `${x(i)},${y(p.value)}`).join(' ')} />
      {curve.points.map((p, i) => (
        <circle key={i} cx={x(i)} cy={y(p.value)} r={3.5} fill="#4fc3f7">
          <title>{`${p.label}: ${curveValueText(p.value)}${unit}`}</title>
        </circle>
      ))}
      {curve.points.map((p, i) =>
        i % k === 0 ? (
          <text key={`l${i}`} x={x(i)} y={210} fontSize={10} fill="currentColor" textAnchor={i === 0 ? 'start' : i === n - 1 ? 'end' : 'middle'}>
            {cut(p.label)}
          </text>
        ) : null,
      )}
    </svg>
  );
}

export function CurvePanel(props: HostedProps & { curve: CurveResult }) {
  const { curve, onClose } = props;
  useEscapeClose(onClose);
  return (
    <aside className="side-panel curve-panel" aria-label="Time-intensity curve" style={{ zIndex: props.layer }}>
      <header>
        <b>Time-intensity curve</b> · ค่าเฉลี่ยใน ROI{curve.unit ? ` (${curve.unit})` : ''}
        <button type="button" title="ปิด (Esc)" aria-label="ปิด" onClick={onClose}>
          ✕
        </button>
      </header>
      <div>{curve.title}</div>
      <CurveChart curve={curve} />
      <table>
        <tbody>
          {curve.points.map((p, i) => (
            <tr key={i}>
              <td>{p.label}</td>
              <td>{`${curveValueText(p.value)}${curve.unit ? ` ${curve.unit}` : ''}`}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </aside>
  );
}
