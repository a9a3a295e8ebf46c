// The application picture: a rounded tile with the product's initial.
export function AppIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect x="2" y="2" width="60" height="60" rx="14" fill="#1f6fd1" />
      <circle cx="32" cy="32" r="17" fill="none" stroke="#fff" strokeWidth="7" strokeDasharray="80 27" transform="rotate(35 32 32)" />
    </svg>
  );
}
