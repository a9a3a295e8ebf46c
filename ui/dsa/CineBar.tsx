// The cine bar of the playing cell: stop, slower, the rate, faster; beside the
// chosen rate, the rate really drawn whenever it falls short of it.
import type { RefObject } from 'react';
import { useReachedFps } from './drawnRate';

export function CineBar({ fps, element, onStep, onStop }: { fps: number; element: RefObject<HTMLElement | null>; onStep(direction: 1 | -1): void; onStop(): void }) {
  const reached = useReachedFps(element, fps);
  return (
    <div className="cell-bar cine-bar">
      <button type="button" aria-label="หยุด" title="หยุด (Space)" onClick={onStop}>
        ❚❚
      </button>
      <button type="button" aria-label="ช้าลง" title="ช้าลง" onClick={() => onStep(-1)}>
        −
      </button>
      <span className="cine-fps">{fps} fps</span>
      {reached != null && (
        <span className="cine-reached" title="ภาพที่วาดได้จริงต่อวินาที (เครื่องวาดไม่ทันอัตราที่เลือก)">
          {`ได้จริง ${reached} fps`}
        </span>
      )}
      <button type="button" aria-label="เร็วขึ้น" title="เร็วขึ้น" onClick={() => onStep(1)}>
        +
      </button>
    </div>
  );
}
