// The chunks the page imports after its first frame, named by the build in the
// index document: asked for all at once, so each one's bytes are there when
// the imports before it have run.
/** The meta element's name, written by the build (buildtools/viewerPreload.ts). */
export const LATER_CHUNKS_META = 'clv-later-chunks';

export function preloadLaterChunks(): void {
  const names = document.querySelector(`meta[name="${LATER_CHUNKS_META}"]`)?.getAttribute('content') ?? '';
  for (const name of names.split(' ').filter(Boolean)) {
    const link = document.createElement('link');
    link.rel = 'modulepreload';
    link.crossOrigin = '';
    link.href = new URL(name, document.baseURI).href;
    document.head.appendChild(link);
  }
}
