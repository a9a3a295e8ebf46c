// The chunks the first image waits for (those the entry imports after its
// first frame, as the index document names them) hold no code that image
// never runs: the mesh readers' XML and YAML libraries load with the first
// mesh, and vtk.js's WebGPU classes are not built in. The real page build,
// with the app's own config and patched packages, kept in memory.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { beforeAll, describe, expect, it } from 'vitest';
import { laterChunks } from '../buildtools/viewerPreload';

const ui = fileURLToPath(new URL('..', import.meta.url));

interface PageBuild {
  /** Module ids of the chunks the viewer waits for. */
  viewerModules: string[];
  /** Module ids of every other chunk of the page. */
  otherModules: string[];
}

async function buildPage(): Promise<PageBuild> {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'clv-viewer-chunks-'));
  try {
    const out = (await build({
      root: ui,
      configFile: path.join(ui, 'vite.config.ts'),
      logLevel: 'silent',
      build: { write: false, outDir, minify: false },
    })) as Rollup.RollupOutput | Rollup.RollupOutput[];
    const bundle: Rollup.OutputBundle = {};
    for (const item of [out].flat().flatMap((o) => o.output)) bundle[item.fileName] = item;
    const entry = Object.values(bundle).find((c): c is Rollup.OutputChunk => c.type === 'chunk' && c.isEntry);
    if (!entry) throw new Error('the page build has no entry chunk');
    const viewer = new Set(laterChunks(bundle, entry));
    const modulesOf = (keep: (file: string) => boolean) =>
      Object.values(bundle)
        .filter((c): c is Rollup.OutputChunk => c.type === 'chunk' && keep(c.fileName))
        .flatMap((c) => Object.keys(c.modules));
    return { viewerModules: modulesOf((f) => viewer.has(f)), otherModules: modulesOf((f) => !viewer.has(f)) };
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
}

const unix = (id: string) => id.replace(/\\/g, '/');
const inPackage = (name: string) => (id: string) => unix(id).includes(`/node_modules/${name}/`);
const VTK = '@kitware/vtk.js';
const inVtk = (folder: string) => (id: string) => unix(id).includes(`/node_modules/${VTK}/${folder}/`);

describe('the chunks the first image waits for', () => {
  let page: PageBuild;
  beforeAll(async () => {
    page = await buildPage();
  }, 180_000);

  it.each([
    { what: 'xmlbuilder2', holds: inPackage('xmlbuilder2') },
    { what: '@oozcitak packages', holds: inPackage('@oozcitak') },
    { what: 'js-yaml', holds: inPackage('js-yaml') },
    { what: 'the mesh class and its readers', holds: (id: string) => unix(id).endsWith('/cache/classes/Mesh.js') },
    { what: "vtk.js's WebGPU classes", holds: inVtk('Rendering/WebGPU') },
  ])('leave out $what', ({ holds }) => {
    expect(page.viewerModules.filter(holds)).toEqual([]);
  });

  it("still hold the engine and vtk.js's WebGL classes", () => {
    expect(page.viewerModules.some(inPackage('@cornerstonejs/core'))).toBe(true);
    expect(page.viewerModules.some(inVtk('Rendering/OpenGL'))).toBe(true);
  });

  it("hold one dcmjs in the whole page, the metadata package's: the app reads its dictionary from that copy", () => {
    const all = [...page.viewerModules, ...page.otherModules].map(unix);
    expect(all.filter((id) => /\/node_modules\/(dcmjs|@dcmjs-org\/[^/]+)\//.test(id) && !id.includes('/@cornerstonejs/metadata/node_modules/dcmjs/'))).toEqual([]);
    expect(all.some((id) => id.includes('/@cornerstonejs/metadata/node_modules/dcmjs/'))).toBe(true);
  });

  it('leave the mesh readers in the page, loaded with the first mesh', () => {
    expect(page.otherModules.some((id) => unix(id).endsWith('/cache/classes/Mesh.js'))).toBe(true);
    expect(page.otherModules.some(inVtk('IO/XML'))).toBe(true);
  });
});
