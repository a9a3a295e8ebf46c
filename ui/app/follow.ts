// Cross-window following of scroll, camera and window/level: what a window sends
// when the user changes a view, and what the other window does with it. Pure
// state over plain view records; the viewport side lives in sync.ts.
import { dot, type StackPlane, type Vec3 } from '../tools/planes';

export interface SyncFlags {
  slice: boolean;
  voi: boolean;
}

export interface ScrollMessage {
  type: 'scroll';
  normal: Vec3 | null;
  from: number;
  to: number;
  steps: number;
  study: string;
}

export interface CameraMessage {
  type: 'camera';
  zoom: number;
  pan: [number, number];
}

export interface VoiMessage {
  type: 'voi';
  lower: number;
  upper: number;
  modality: string;
}

/** What the follower needs to know of one viewport that shows images. */
export interface FollowView {
  id: string;
  imageIds: readonly string[];
  index: number;
  study: string;
  planes: StackPlane[];
  modality?: string;
}

export const ECHO_MS = 250;

function round4(v: number): number {
  return Math.round(v * 10_000) / 10_000 + 0;
}

/**
 * Window values as they travel: float data (PET SUV, parametric maps) has
 * windows far narrower than 1, so they keep seven significant digits instead
 * of being rounded to integers.
 */
export function roundVoi(v: number): number {
  return Number(v.toPrecision(7)) + 0;
}

function planeAt(planes: StackPlane[], index: number): StackPlane | undefined {
  return planes.find((p) => p.index === index);
}

export function scrollMessageFor(planes: StackPlane[], prev: number, next: number, study: string): ScrollMessage {
  const a = planeAt(planes, prev);
  const b = planeAt(planes, next);
  return {
    type: 'scroll',
    normal: a && b ? b.normal : null,
    from: a?.offset ?? 0,
    to: b?.offset ?? 0,
    steps: next - prev,
    study,
  };
}

interface Virtual {
  ids: readonly string[];
  offset: number;
}

export class Following {
  flags: SyncFlags = { slice: false, voi: false };
  private echoAt = -Infinity;
  private lastCamera = '';
  private lastVoi = '';
  private readonly remembered = new Map<string, number>();
  private readonly virtual = new Map<string, Virtual>();
  cameraSource: string | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  inEcho(): boolean {
    return this.now() - this.echoAt < ECHO_MS;
  }

  rememberIndex(id: string, index: number): void {
    this.remembered.set(id, index);
  }

  forget(id: string): void {
    this.remembered.delete(id);
    this.virtual.delete(id);
  }

  /**
   * A viewport changed image: the scroll message to send, or null. `delta` is
   * the scroll's own step, which tells the previous image when the new image
   * was already shown (and remembered) before the scroll event came.
   */
  localScroll(view: FollowView, next: number, delta?: number): ScrollMessage | null {
    let prev = this.remembered.get(view.id) ?? next;
    if (prev === next && delta) prev = Math.max(0, Math.min(view.imageIds.length - 1, next - delta));
    this.remembered.set(view.id, next);
    this.virtual.delete(view.id);
    if (!this.flags.slice || this.inEcho() || prev === next) return null;
    return scrollMessageFor(view.planes, prev, next, view.study);
  }

  /** The image index each followed viewport moves to (only those that change). */
  applyScroll(msg: ScrollMessage, views: FollowView[]): { id: string; index: number }[] {
    if (!this.flags.slice) return [];
    this.echoAt = this.now();
    const out: { id: string; index: number }[] = [];
    for (const v of views) {
      const count = v.imageIds.length;
      if (!count) continue;
      let target = v.index + (Number.isFinite(msg.steps) ? msg.steps : 0);
      if (msg.normal && v.planes.length) {
        const d = dot(v.planes[0].normal, msg.normal);
        if (Math.abs(d) < 0.9) continue;
        const s = d < 0 ? -1 : 1;
        let goal: number;
        if (msg.study && msg.study === v.study) {
          goal = msg.to;
        } else {
          const virt = this.virtual.get(v.id);
          const here = planeAt(v.planes, v.index) ?? v.planes[0];
          const base = virt && virt.ids === v.imageIds ? virt.offset : s * here.offset;
          goal = base + (msg.to - msg.from);
          this.virtual.set(v.id, { ids: v.imageIds, offset: goal });
        }
        let best = v.planes[0];
        for (const p of v.planes) if (Math.abs(s * p.offset - goal) < Math.abs(s * best.offset - goal)) best = p;
        target = best.index;
      }
      target = Math.max(0, Math.min(count - 1, target));
      if (target !== v.index) {
        out.push({ id: v.id, index: target });
        this.remembered.set(v.id, target);
      }
    }
    return out;
  }

  localCamera(id: string, zoom: number, pan: readonly [number, number], width: number, height: number): CameraMessage | null {
    if (!this.flags.slice || id !== this.cameraSource || this.inEcho()) return null;
    const msg: CameraMessage = {
      type: 'camera',
      zoom: round4(zoom),
      pan: [round4(pan[0] / (width || 1)), round4(pan[1] / (height || 1))],
    };
    const text = JSON.stringify(msg);
    if (text === this.lastCamera) return null;
    this.lastCamera = text;
    return msg;
  }

  /** Returns true when the camera should be applied to every viewport that shows images. */
  applyCamera(msg: CameraMessage): boolean {
    if (!this.flags.slice) return false;
    this.echoAt = this.now();
    this.lastCamera = JSON.stringify({ type: 'camera', zoom: msg.zoom, pan: msg.pan });
    return true;
  }

  localVoi(lower: number, upper: number, modality: string): VoiMessage | null {
    if (!this.flags.voi || this.inEcho() || !Number.isFinite(lower) || !Number.isFinite(upper)) return null;
    const msg: VoiMessage = { type: 'voi', lower: roundVoi(lower), upper: roundVoi(upper), modality };
    const text = JSON.stringify(msg);
    if (text === this.lastVoi) return null;
    this.lastVoi = text;
    return msg;
  }

  /** The ids of the viewports that take the window: those showing the same modality. */
  applyVoi(msg: VoiMessage, views: FollowView[]): string[] {
    if (!this.flags.voi) return [];
    this.echoAt = this.now();
    this.lastVoi = JSON.stringify({ type: 'voi', lower: msg.lower, upper: msg.upper, modality: msg.modality });
    return views.filter((v) => v.imageIds.length && (v.modality ?? '') === msg.modality).map((v) => v.id);
  }
}
