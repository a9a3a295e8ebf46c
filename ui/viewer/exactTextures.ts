// Image textures keep every stored value, whatever the GL. Two things lose them
// on GLs that honour shader precision (Mesa's, as WebKitGTK uses it):
// - a sampler left at GLSL ES 3's default lowp: its texels come back as 16-bit
//   floats, so 3001 HU shows as 3000 and 65534 as 65535;
// - EXT_texture_norm16 textures, which such a GL filters with fewer than 16
//   bits (a one-value window misses values by about half a step).
// So fragment shaders get highp samplers and the extension is withheld: 16-bit
// slices go up as 32-bit float textures, which hold every 16-bit value exactly.

const NORM16 = 'EXT_texture_norm16';
const HIGHP_SAMPLERS = 'precision highp sampler2D;\nprecision highp sampler3D;\n';
const VERSION_LINE = /^\s*#version 300 es[^\n]*\n/;

interface GlSubset {
  FRAGMENT_SHADER: number;
  createShader(type: number): object | null;
  shaderSource(shader: object, source: string): void;
  getExtension(name: string): unknown;
  getSupportedExtensions(): string[] | null;
}

const kept = new WeakSet<object>();

/** Declares highp samplers after the version line of a WebGL 2 fragment shader. */
export function withHighpSamplers(source: string): string {
  const m = VERSION_LINE.exec(source);
  return m ? source.slice(0, m[0].length) + HIGHP_SAMPLERS + source.slice(m[0].length) : source;
}

/** Makes a WebGL context keep image values exact (see above); once per context. */
export function keepValuesExact(context: unknown): void {
  if (!context || typeof context !== 'object' || kept.has(context)) return;
  const gl = context as GlSubset;
  if (typeof gl.shaderSource !== 'function' || typeof gl.createShader !== 'function') return;
  kept.add(context);
  const fragments = new WeakSet<object>();
  const createShader = gl.createShader.bind(gl);
  const shaderSource = gl.shaderSource.bind(gl);
  const getExtension = gl.getExtension.bind(gl);
  const getSupported = gl.getSupportedExtensions.bind(gl);
  gl.createShader = (type) => {
    const shader = createShader(type);
    if (shader && type === gl.FRAGMENT_SHADER) fragments.add(shader);
    return shader;
  };
  gl.shaderSource = (shader, source) => shaderSource(shader, fragments.has(shader) ? withHighpSamplers(source) : source);
  gl.getExtension = (name) => (name === NORM16 ? null : getExtension(name));
  gl.getSupportedExtensions = () => getSupported()?.filter((n) => n !== NORM16) ?? null;
}
