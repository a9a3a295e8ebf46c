// Hide-name mode of this window: one flag, its listeners, and the hook that
// tells the other windows of the set.
import { useSyncExternalStore } from 'react';

export const HIDDEN_LABEL = 'ซ่อนชื่อ';
export const HIDDEN_MASK = '•••••';

/** Attributes that identify the patient or the institution, masked while names are hidden. */
export const HIDDEN_TAGS: ReadonlySet<string> = new Set([
  'PatientName',
  'PatientID',
  'IssuerOfPatientID',
  'OtherPatientIDs',
  'OtherPatientNames',
  'OtherPatientIDsSequence',
  'PatientBirthName',
  'PatientMotherBirthName',
  'PatientBirthDate',
  'PatientBirthTime',
  'PatientAddress',
  'PatientTelephoneNumbers',
  'MedicalRecordLocator',
  'InstitutionName',
  'InstitutionAddress',
  'InstitutionalDepartmentName',
  'InstitutionalDepartmentTypeCodeSequence',
  'InstitutionCodeSequence',
]);

let hidden = false;
const listeners = new Set<() => void>();
let broadcast: ((on: boolean) => void) | null = null;

export function hideNames(): boolean {
  return hidden;
}

/** Changes the mode; unless `quietly`, the broadcast hook tells the other windows. */
export function setHideNames(on: boolean, quietly = false): void {
  if (on === hidden) return;
  hidden = on;
  for (const l of [...listeners]) l();
  if (!quietly) broadcast?.(on);
}

export function subscribeHideNames(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setHideNamesBroadcast(hook: ((on: boolean) => void) | null): void {
  broadcast = hook;
}

export function useHideNames(): boolean {
  return useSyncExternalStore(subscribeHideNames, hideNames, hideNames);
}
