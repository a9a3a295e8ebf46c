// Links of the application's own URL scheme, handed over by the desktop. A
// link is outside text: every part is checked here, before anything is
// searched or fetched.

export const LINK_SCHEME = 'calvora:';
const HN_HOST = 'hn';
const MAX_HN_DIGITS = 9;
const MAX_UID_LENGTH = 64;

export interface DeepLink {
  /** The HN as written in the link (1 to 9 digits). */
  hn: string;
  /** A Study Instance UID, when the link names a valid one. */
  study?: string;
}

export function isLink(text: string): boolean {
  return text.slice(0, LINK_SCHEME.length).toLowerCase() === LINK_SCHEME;
}

/** 1 to 9 ASCII digits, nothing else. */
export function isValidHn(hn: string): boolean {
  return hn.length >= 1 && hn.length <= MAX_HN_DIGITS && /^[0-9]+$/.test(hn);
}

/** The UID syntax: up to 64 characters of at least two dot-separated groups of ASCII digits. */
export function isValidUid(uid: string): boolean {
  return uid.length >= 1 && uid.length <= MAX_UID_LENGTH && /^[0-9]+(\.[0-9]+)+$/.test(uid);
}

/** The link's HN and study, or null when the text is no valid link. */
export function parseDeepLink(text: string): DeepLink | null {
  if (typeof text !== 'string') return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== LINK_SCHEME) return null;
  let raw: string | null;
  if (url.host.toLowerCase() === HN_HOST) {
    // calvora://hn/<HN>; the path of a non-special scheme is kept as written.
    raw = url.pathname.split('/').find((seg) => seg !== '') ?? null;
    if (raw !== null) {
      try {
        raw = decodeURIComponent(raw);
      } catch {
        return null;
      }
    }
  } else {
    raw = url.searchParams.get('hn');
  }
  const hn = (raw ?? '').trim();
  if (!isValidHn(hn)) return null;
  const study = url.searchParams.get('study');
  return study !== null && isValidUid(study) ? { hn, study } : { hn };
}

export interface OpenedTexts {
  paths: string[];
  links: DeepLink[];
}

/** Splits what the desktop handed over into file paths and checked links; a link that fails the checks is dropped. */
export function splitOpened(texts: readonly string[]): OpenedTexts {
  const out: OpenedTexts = { paths: [], links: [] };
  for (const t of texts) {
    if (typeof t !== 'string' || t === '') continue;
    if (!isLink(t)) {
      out.paths.push(t);
      continue;
    }
    const link = parseDeepLink(t);
    if (link) out.links.push(link);
  }
  return out;
}

/** The HN as the search box shows it: leading zeros removed. */
export function hnForSearchBox(hn: string): string {
  return hn.replace(/^0+(?=\d)/, '');
}
