// Small builders of studies and series for the viewer's pure-logic tables.
import type { SeriesGroup, StudyGroup } from '../viewer/records';

let n = 0;
export function series(key: string, description: string, images = 10, opts: Partial<SeriesGroup> = {}): SeriesGroup {
  return {
    key,
    number: opts.number ?? ++n,
    description,
    modality: opts.modality ?? 'CT',
    thickness: opts.thickness ?? 5,
    imageIds: Array.from({ length: images }, (_, i) => `clv:${key}-${i}`),
    ...opts,
  };
}

export function study(key: string, date: string, list: SeriesGroup[], opts: Partial<StudyGroup> = {}): StudyGroup {
  return {
    key,
    date,
    time: opts.time ?? '100000',
    description: opts.description ?? '',
    patientName: opts.patientName ?? 'TEST^ONE',
    patientId: opts.patientId ?? '123',
    patientSex: opts.patientSex ?? 'M',
    patientAge: opts.patientAge ?? '045Y',
    patientBirthDate: opts.patientBirthDate ?? '19800101',
    series: list,
    reports: [],
    ...opts,
  };
}
