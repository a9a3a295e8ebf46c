// The maker's web server as this build names it. The program serves its host
// with the page (a build setting of the back end, never a text of the page);
// a page outside the program has none.
import { useEffect, useState } from 'react';

export const MAKER_HOST_PATH = '/maker-server.json';

let asked: Promise<string | null> | null = null;

/** The maker's host name, or null when this page was not given one. */
export function makerHost(): Promise<string | null> {
  asked ??= fetch(`.${MAKER_HOST_PATH}`)
    .then((r) => (r.ok ? r.json() : null))
    .then((j: unknown) => {
      const host = (j as { host?: unknown } | null)?.host;
      return typeof host === 'string' && host !== '' ? host : null;
    })
    .catch(() => null);
  return asked;
}

export function useMakerHost(): string | null {
  const [host, setHost] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void makerHost().then((h) => live && setHost(h));
    return () => {
      live = false;
    };
  }, []);
  return host;
}
