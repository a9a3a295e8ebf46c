// The viewport's context menu: the tools of the tool table, then the view
// actions of the active cell. It stays inside the window, keeps its keys to
// itself and closes on any press, wheel, resize or loss of focus outside it.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { getPrefs } from '../chrome/prefs';
import { Icon } from '../chrome/icons';
import { TOOL_TABLE, toolKey } from '../tools/toolTable';
import { oneToOne, resetView, toggleInvert } from '../tools/view';
import type { CommandOps } from './commandOps';
import { registerPanel, viewerHooks, type HostedProps } from './viewerHooks';

const EDGE = 4;

const TOOL_ICON: Record<string, string> = { magnify: 'loupe', cursor: 'ref-cursor' };
const TOOL_LABEL: Record<string, string> = { pan: 'Pan (grab)', probe: 'Probe (HU)' };

export interface MenuItem {
  key: string;
  label: string;
  icon: string;
  hint?: string;
  title?: string;
  /** Radio items: whether this one is chosen. */
  checked?: boolean;
  run(): void;
}

/** Keeps a box of size w × h placed at (x, y) at least EDGE pixels inside the window. */
export function placeInside(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(x, winW - w - EDGE));
  const top = Math.max(EDGE, Math.min(y, winH - h - EDGE));
  return { left, top };
}

function toolHint(id: string): string | undefined {
  const key = toolKey(id);
  if (key) return key.toUpperCase();
  return getPrefs().left === id ? 'Esc' : undefined;
}

export function menuItems(commands: CommandOps, tool: string, mpr: boolean): { tools: MenuItem[]; view: MenuItem[] } {
  const tools = TOOL_TABLE.map((r) => ({
    key: `tool-${r.id}`,
    label: TOOL_LABEL[r.id] ?? r.label,
    icon: TOOL_ICON[r.id] ?? r.id,
    hint: toolHint(r.id),
    checked: r.id === tool,
    run: () => commands.selectTool(r.id),
  }));
  const view: MenuItem[] = [
    { key: 'invert', label: 'Invert', hint: 'I', icon: 'invert', run: () => void commands.withImage(toggleInvert) },
    { key: 'wl', label: 'กำหนด W/L เอง…', hint: '⇧W', icon: 'wl', run: () => void commands.askWindow() },
    { key: 'reset', label: 'Reset view', hint: 'Home', icon: 'reset', run: () => void commands.withImage(resetView) },
    {
      key: 'one',
      label: 'Zoom 1:1 (100%)',
      hint: '⇧Z',
      icon: 'zoom',
      title: '1 pixel ของภาพ = 1 pixel ของจอ (ไม่มีการย่อขยาย)',
      run: () => void commands.withImage(oneToOne),
    },
  ];
  const vp = commands.activeViewport();
  const calibrated = !!vp && vp.getCurrentImageId?.() && !!viewerHooks().hasUserCalibration?.(vp);
  if (calibrated && !mpr) {
    view.push({ key: 'uncal', label: 'Remove calibration', icon: 'calibrate', run: () => commands.removeCalibration() });
  }
  return { tools, view };
}

interface ContextMenuProps extends HostedProps {
  at: { cell: number; x: number; y: number } | null;
  commands: CommandOps;
  tool: string;
  mpr: boolean;
}

export function ContextMenu(props: HostedProps) {
  const { at, commands, tool, mpr, onClose } = props as ContextMenuProps;
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: at?.x ?? 0, top: at?.y ?? 0 });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !at) return;
    const r = el.getBoundingClientRect();
    setPos(placeInside(at.x, at.y, r.width, r.height, window.innerWidth, window.innerHeight));
    el.focus();
  }, [at]);

  useEffect(() => {
    const outside = (e: Event) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      onClose();
    };
    const close = () => onClose();
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('wheel', outside, { capture: true, passive: true });
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('wheel', outside, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [onClose]);

  if (!at) return null;
  const { tools, view } = menuItems(commands, tool, mpr);
  const choose = (item: MenuItem) => {
    item.run();
    onClose();
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    // Keys inside the menu never reach the page's keyboard map.
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = [...(ref.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])];
    if (!items.length) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.key === 'ArrowDown' ? (at < 0 ? 0 : (at + 1) % items.length) : at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
    items[next].focus();
  };
  const row = (item: MenuItem) => (
    <button
      key={item.key}
      type="button"
      role={item.checked === undefined ? 'menuitem' : 'menuitemradio'}
      aria-checked={item.checked}
      className={item.checked ? 'menu-item on' : 'menu-item'}
      title={item.title}
      tabIndex={-1}
      onClick={() => choose(item)}
    >
      <Icon name={item.icon} />
      <span className="menu-label">{item.label}</span>
      {item.hint && <span className="menu-hint">{item.hint}</span>}
    </button>
  );
  return (
    <div
      ref={ref}
      className="context-menu viewport-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {tools.map(row)}
      <div className="menu-sep" role="separator" />
      {view.map(row)}
    </div>
  );
}

registerPanel('contextMenu', ContextMenu);
