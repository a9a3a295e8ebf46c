// Code strings that say how a file's pixels are laid out, as some writers pad
// them: with NUL in place of the space DICOM pads with. DCMTK, GDCM and pydicom
// read "MONOCHROME1\0" as MONOCHROME1; the image loader compares the value as
// it stands and would take such a file for no image at all, or draw it upright.

type Natural = Record<string, unknown>;

/** Elements whose value the image loader and the display switch on. */
const LAYOUT_CODES = ['PhotometricInterpretation'];

/** NUL and space padding on either side, as the readers drop it. */
const PADDING = /^[\0 ]+|[\0 ]+$/g;

function trimmed(value: unknown): unknown {
  if (typeof value === 'string') return value.replace(PADDING, '');
  if (Array.isArray(value)) return value.map(trimmed);
  return value;
}

/** Trims the padding of the layout codes in the naturalized record, in place. */
export function trimCodePadding(natural: Natural): void {
  for (const key of LAYOUT_CODES) {
    if (natural[key] !== undefined) natural[key] = trimmed(natural[key]);
  }
}
