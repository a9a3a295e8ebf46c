// Acceptance of the end-user agreement, kept in local storage so that one
// acceptance covers every window and every later start.
export const EULA_KEY = 'clv.eula';
export const EULA_VERSION = '1.2';
export const EULA_PATH = '/EULA.html';
// The same document on the maker's web server, named in the reading footer.
export const EULA_WEB_ADDRESS = 'https://calvora.example/calvora/EULA.html';

/** True only when the stored value is exactly the current version; an unreadable storage counts as not accepted. */
export function readEulaAccepted(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): boolean {
  try {
    return storage?.getItem(EULA_KEY) === EULA_VERSION;
  } catch {
    return false;
  }
}

/** Records acceptance; a storage that refuses the write leaves acceptance to this window only. */
export function recordEulaAccepted(storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(EULA_KEY, EULA_VERSION);
  } catch {
    // asked again at the next start
  }
}
