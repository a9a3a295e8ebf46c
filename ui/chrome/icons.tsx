// The page's icons: line drawings on a 24 × 24 view box in the current text
// colour, inside a span of class `icon` hidden from assistive technology.
const PATHS: Record<string, string> = {
  sidebar: 'M3 4h18v16H3z M3 9h18',
  export: 'M12 3v12 M7 8l5-5 5 5 M4 15v5h16v-5',
  settings: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8 M12 2v3 M12 19v3 M2 12h3 M19 12h3 M5 5l2 2 M17 17l2 2 M19 5l-2 2 M7 17l-2 2',
  feedback: 'M4 4h16v12H8l-4 4z',
  'window-new': 'M3 5h18v14H3z M3 9h18 M12 12v5 M9.5 14.5h5',
  'window-2': 'M2 6h13v11H2z M9 3h13v11h-3',
  tags: 'M4 4h9l7 7-9 9-7-7z M8.5 8.5h.01',
  'open-folder': 'M3 6h6l2 2h10v11H3z',
  'open-files': 'M7 3h8l4 4v12H7z M15 3v4h4 M4 7v14h11',
  scroll: 'M12 3v18 M8 7l4-4 4 4 M8 17l4 4 4-4',
  wl: 'M12 3a9 9 0 1 0 0 18z M12 3a9 9 0 0 1 0 18',
  pan: 'M12 2v20 M2 12h20 M9 5l3-3 3 3 M9 19l3 3 3-3 M5 9l-3 3 3 3 M19 9l3 3-3 3',
  zoom: 'M10 4a6 6 0 1 0 0 12a6 6 0 1 0 0-12 M15 15l6 6 M10 7v6 M7 10h6',
  length: 'M4 20L20 4 M4 16v4h4 M16 4h4v4',
  invert: 'M12 3a9 9 0 1 0 0 18z',
  rotate: 'M20 12a8 8 0 1 1-3-6.2 M20 4v5h-5',
  flip: 'M12 3v18 M9 7L4 17h5z M15 7l5 10h-5z',
  presets: 'M4 6h16 M4 12h16 M4 18h16 M8 4v4 M15 10v4 M11 16v4',
  reset: 'M4 12a8 8 0 1 0 3-6.2 M4 4v5h5',
  mpr: 'M4 4h7v7H4z M13 4h7v7h-7z M4 13h7v7H4z M13 13h7v7h-7z',
  calibrate: 'M3 17l14-14 4 4-14 14z M7 13l2 2 M10 10l2 2 M13 7l2 2',
  delete: 'M5 7h14 M9 7V4h6v3 M7 7l1 13h8l1-13',
  clear: 'M4 4l16 16 M20 4L4 20',
  play: 'M7 4l13 8-13 8z',
  pause: 'M7 4v16 M17 4v16',
  pacs: 'M4 5h16v5H4z M4 14h16v5H4z M8 7.5h.01 M8 16.5h.01',
  loupe: 'M10 4a6 6 0 1 0 0 12a6 6 0 1 0 0-12 M15 15l6 6 M7 10a3 3 0 0 1 3-3',
  autosize: 'M7 7c3-3 9-2 11 2s-1 9-6 9-8-4-5-11z M4 12h16 M12 4v16',
  angle: 'M4 20h16 M4 20L15 5 M9 20a5 5 0 0 0-2-4',
  cobb: 'M3 5l10 3 M3 19l10-3 M8 6.5l6 7 M8 17.5l6-7',
  ctr: 'M4 20c0-8 2-14 8-16c6 2 8 8 8 16 M4 16h16 M9 12h6',
  roi: 'M12 6c5 0 9 2.7 9 6s-4 6-9 6-9-2.7-9-6 4-6 9-6z',
  probe: 'M12 3v6 M12 15v6 M3 12h6 M15 12h6 M12 12h.01',
  arrow: 'M5 19L17 7 M10 7h7v7',
  polygon: 'M12 3l8 6-3 10H7L4 9z',
  polyline: 'M3 18l5-9 5 5 4-8 4 3',
  deviation: 'M3 19h18 M14 5v14 M11 5h6',
  pencil: 'M4 20l1-5L16 4l4 4L9 19z M13 7l4 4',
  bleed: 'M12 3c-3 5-6 8-6 11a6 6 0 0 0 12 0c0-3-3-6-6-11z',
  'ref-cursor': 'M4 3l6 15 2.5-6.5L19 9z M17 14v6 M14 17h6',
  more: 'M5 12h.01 M12 12h.01 M19 12h.01',
  'layout-1': 'M4 4h16v16H4z',
  'layout-1x2': 'M4 4h16v16H4z M12 4v16',
  'layout-2x1': 'M4 4h16v16H4z M4 12h16',
  'layout-1x3': 'M3 4h18v16H3z M9 4v16 M15 4v16',
  'layout-2x2': 'M4 4h16v16H4z M12 4v16 M4 12h16',
  'layout-more': 'M4 4h16v16H4z M9.3 4v16 M14.7 4v16 M4 9.3h16 M4 14.7h16',
  'sync-scroll': 'M7 3v18 M4 6l3-3 3 3 M4 18l3 3 3-3 M17 3v18 M14 6l3-3 3 3 M14 18l3 3 3-3',
  'sync-wl': 'M7 8a4 4 0 1 0 0 8z M7 8a4 4 0 0 1 0 8 M17 8a4 4 0 1 0 0 8z M17 8a4 4 0 0 1 0 8 M11 12h2',
  'ref-lines': 'M4 4h16v16H4z M4 15L20 9',
  'close-all': 'M4 4h16v16H4z M9 9l6 6 M15 9l-6 6',
  report: 'M6 3h9l4 4v14H6z M15 3v4h4 M9 12h7 M9 16h7',
  patient: 'M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8 M4 21c0-4 4-7 8-7s8 3 8 7',
  'patient-hidden': 'M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8 M4 21c0-4 4-7 8-7s8 3 8 7 M3 3l18 18',
};

/** Every icon name the page draws. */
export const ICON_NAMES: readonly string[] = Object.keys(PATHS);

export function Icon({ name }: { name: string }) {
  const d = PATHS[name];
  return (
    <span className="icon" aria-hidden="true">
      {d && (
        <svg viewBox="0 0 24 24" width="100%" height="100%" fill="none" stroke="currentColor" strokeWidth={1.75} strokeLinecap="round" strokeLinejoin="round">
          <path d={d} />
        </svg>
      )}
    </span>
  );
}
