// A toolbar button: its icon above its label; every other prop goes to the button.
import type { ButtonHTMLAttributes } from 'react';
import { Icon } from './icons';

export function ToolButton({ icon, label, ...rest }: { icon: string; label: string } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" {...rest} className={['tool-button', rest.className].filter(Boolean).join(' ')}>
      <Icon name={icon} />
      <span>{label}</span>
    </button>
  );
}

/** A tool's icon is its id, except the loupe and the linked cursor. */
export function toolIcon(id: string): string {
  return id === 'magnify' ? 'loupe' : id === 'cursor' ? 'ref-cursor' : id;
}
