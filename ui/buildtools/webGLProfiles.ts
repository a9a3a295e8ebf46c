// vtk.js's rendering profiles register both the WebGL and the WebGPU classes;
// the engine draws with WebGL only (its render windows are OpenGL ones), so
// the profiles cornerstone imports resolve to their WebGL half and the WebGPU
// code stays out of the bundle.
import type { Alias } from 'vite';

const PROFILES = ['Geometry', 'Volume'];

export const webGLProfilesOnly: Alias[] = PROFILES.map((name) => ({
  find: `@kitware/vtk.js/Rendering/Profiles/${name}.js`,
  replacement: `@kitware/vtk.js/Rendering/OpenGL/Profiles/${name}.js`,
}));
