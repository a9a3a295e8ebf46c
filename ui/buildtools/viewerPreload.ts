// The page's entry paints its first frame before it imports the viewer's
// modules one after another (compiling them holds the thread). Preloads in
// the index document would hold that first frame too, so the document only
// names the chunks the entry imports later, with their own imports, in a meta
// element; the entry asks for them all at once after its first frame.
import type { Plugin, Rollup } from 'vite';
import { LATER_CHUNKS_META } from '../chrome/laterChunks';

type OutputBundle = Rollup.OutputBundle;
type OutputChunk = Rollup.OutputChunk;

/** The chunks an entry imports dynamically, with everything they import statically, less what the entry loads itself. */
export function laterChunks(bundle: OutputBundle, entry: OutputChunk): string[] {
  const chunk = (file: string) => {
    const c = bundle[file];
    return c && c.type === 'chunk' ? c : null;
  };
  const loaded = new Set<string>([entry.fileName, ...entry.imports]);
  const out: string[] = [];
  const visit = (file: string) => {
    if (loaded.has(file)) return;
    loaded.add(file);
    const c = chunk(file);
    if (!c) return;
    out.push(file);
    c.imports.forEach(visit);
  };
  entry.dynamicImports.forEach(visit);
  return out;
}

export function viewerPreload(): Plugin {
  return {
    name: 'calvora-viewer-preload',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const entry = ctx.chunk;
        if (!ctx.bundle || !entry) return [];
        return [
          {
            tag: 'meta',
            attrs: { name: LATER_CHUNKS_META, content: laterChunks(ctx.bundle, entry).join(' ') },
            injectTo: 'head' as const,
          },
        ];
      },
    },
  };
}
