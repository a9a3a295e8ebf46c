// PDF pages through pdf.js with font code never run as script
// (isEvalSupported off) and a text layer made of text nodes.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import 'pdfjs-dist/web/pdf_viewer.css';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

/** Beside the page, written there by the build. */
const STANDARD_FONTS = 'pdfjs-fonts/';

export interface OpenPdf {
  doc: pdfjs.PDFDocumentProxy;
  count: number;
  stop(): void;
}

/** Opens a copy of the bytes, so the record's own bytes stay untouched. */
export async function openPdf(bytes: Uint8Array): Promise<OpenPdf> {
  const task = pdfjs.getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    enableXfa: false,
    // The base fonts a PDF names without embedding come from the app's own origin.
    standardFontDataUrl: new URL(STANDARD_FONTS, document.baseURI).href,
  });
  const doc = await task.promise;
  return { doc, count: doc.numPages, stop: () => void task.destroy() };
}

/** Renders every page into `el` at `width` CSS pixels, one at a time, until `stopped`. */
export async function renderPages(pdf: OpenPdf, el: HTMLElement, width: number, stopped: () => boolean): Promise<void> {
  const ratio = window.devicePixelRatio || 1;
  for (let n = 1; n <= pdf.count; n++) {
    if (stopped()) return;
    const page = await pdf.doc.getPage(n);
    const scale = width / page.getViewport({ scale: 1 }).width;
    const vp = page.getViewport({ scale });
    const box = document.createElement('div');
    box.className = 'pdf-page';
    box.style.width = `${Math.floor(vp.width)}px`;
    box.style.height = `${Math.floor(vp.height)}px`;
    box.style.setProperty('--total-scale-factor', String(scale));
    box.style.setProperty('--scale-factor', String(scale));
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(vp.width * ratio);
    canvas.height = Math.floor(vp.height * ratio);
    canvas.setAttribute('aria-label', `หน้า ${n}`);
    canvas.style.width = '100%';
    canvas.style.height = '100%';
    box.appendChild(canvas);
    el.appendChild(box);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('canvas');
    await page.render({ canvasContext: ctx, viewport: page.getViewport({ scale: scale * ratio }) }).promise;
    if (stopped()) return;
    const text = document.createElement('div');
    text.className = 'textLayer';
    box.appendChild(text);
    await new pdfjs.TextLayer({ textContentSource: page.streamTextContent(), container: text, viewport: vp }).render();
  }
}
