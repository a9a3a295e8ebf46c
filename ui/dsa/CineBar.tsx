// The cine bar of the playing cell: stop, slower, the rate, faster.
export function CineBar({ fps, onStep, onStop }: { fps: number; onStep(direction: 1 | -1): void; onStop(): void }) {
  return (
    <div className="cell-bar cine-bar">
      <button type="button" aria-label="หยุด" title="หยุด (Space)" onClick={onStop}>
        ❚❚
      </button>
      <button type="button" aria-label="ช้าลง" title="ช้าลง" onClick={() => onStep(-1)}>
        −
      </button>
      <span className="cine-fps">{fps} fps</span>
      <button type="button" aria-label="เร็วขึ้น" title="เร็วขึ้น" onClick={() => onStep(1)}>
        +
      </button>
    </div>
  );
}
