// Messages between the page and the growth worker.
import type { GrowInput, GrowResult, SliceData } from './grow';

export type ToWorker = { type: 'start'; input: GrowInput } | { type: 'slice'; position: number; data: SliceData | null };

/** The result as it crosses: the region's masks as (position, mask) pairs. */
export type WireResult = Omit<GrowResult, 'region'> & { region: [number, Uint8Array][] };

export type FromWorker =
  | { type: 'need'; position: number }
  | { type: 'done'; result: WireResult }
  | { type: 'refused'; text: string }
  | { type: 'failed'; message: string };
