// A toolbar button: its icon above its label; every other prop goes to the button.
import type { ButtonHTMLAttributes } from 'react';
import { Icon } from './icons';

/**
 * `room`: the longest label the button can take; it is as wide as that label
 * whatever it shows, so a label change moves no other button.
 */
export function ToolButton({ icon, label, room, ...rest }: { icon: string; label: string; room?: string } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" {...rest} className={['tool-button', rest.className].filter(Boolean).join(' ')}>
      <Icon name={icon} />
      <span className={room ? 'label-room' : undefined} data-room={room}>
        {label}
      </span>
    </button>
  );
}

/** A tool's icon is its id, except the loupe and the linked cursor. */
export function toolIcon(id: string): string {
  return id === 'magnify' ? 'loupe' : id === 'cursor' ? 'ref-cursor' : id;
}
