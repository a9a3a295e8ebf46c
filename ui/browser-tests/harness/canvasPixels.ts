// The RGBA pixels of the harness viewport's canvas, as it was last drawn.
export function viewportPixels(): { data: Uint8ClampedArray; width: number; height: number } {
  const canvas = document.querySelector('#vp canvas') as HTMLCanvasElement;
  const probe = document.createElement('canvas');
  probe.width = canvas.width;
  probe.height = canvas.height;
  const ctx = probe.getContext('2d')!;
  ctx.drawImage(canvas, 0, 0);
  return { data: ctx.getImageData(0, 0, probe.width, probe.height).data, width: probe.width, height: probe.height };
}
