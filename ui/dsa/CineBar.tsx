// The cine bar while cine plays: slower, the rate, faster, stop.
import { useSyncExternalStore } from 'react';
import { cinePlaying, stepWindowCine, stopWindowCine, subscribeCine } from './cinePlayer';

export function CineBar() {
  const playing = useSyncExternalStore(subscribeCine, cinePlaying, cinePlaying);
  if (!playing) return null;
  return (
    <span className="cine-bar">
      <button type="button" title="ช้าลง" onClick={() => stepWindowCine(-1)}>
        −
      </button>
      <span>{playing.fps} fps</span>
      <button type="button" title="เร็วขึ้น" onClick={() => stepWindowCine(1)}>
        +
      </button>
      <button type="button" title="หยุด (Space)" onClick={stopWindowCine}>
        ■
      </button>
    </span>
  );
}
