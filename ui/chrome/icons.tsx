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
};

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
